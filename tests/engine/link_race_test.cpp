// A folder of the install swapped for a link to a folder outside it at the moment between the
// engine's link check and its use (a FileOps that makes the swap just before it carries out the
// chosen operation): the operation never goes through the link, and nothing outside the root
// changes. The engine reports the failure and rolls back as for any failed move.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "depot/error.h"
#include "depot/file_util.h"
#include "engine/apply_fixture.h"
#include "engine/file_ops.h"
#include "platform/file_sync.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::Release;
using test::Snapshot;
using test::TempDir;

Release release_one() {
    return {{"client",
             "game",
             "1.0.0",
             {{"EMW.exe", "game one"},
              {"data/change.pak", "change v1"},
              {"data/gone.txt", "removed in two"},
              {"readme.txt", "read me"}}}};
}

Release release_two() {
    return {{"client",
             "game",
             "1.1.0",
             {{"EMW.exe", "game two"},
              {"data/change.pak", "change v2"},
              {"data/new/fresh.bin", "fresh file"},
              {"readme.txt", "read me"}}}};
}

enum class Op { MoveReplace, MoveOnce, Copy, HardLink, Remove, RemoveAll, SyncFile, WriteState };

// Carries out every operation as the real file system does, but first swaps `watched` (a folder
// of the install) for a link to `target` just before the first operation of kind `op` whose
// source or target lies inside (or is) `watched`; the folder itself is kept beside it. With
// fail_state, writing the install state fails, so that the update rolls back, and the swap comes
// only after that, while the files are put back.
class SwappingFileOps : public FileOps {
   public:
    SwappingFileOps(Op op, fs::path watched, fs::path target, bool fail_state)
        : op_(op),
          watched_(std::move(watched)),
          target_(std::move(target)),
          fail_state_(fail_state) {}

    // The operation came that the swap waits for, and the link could be made then.
    bool swap_due() const { return swap_due_; }
    bool swapped() const { return swapped_; }
    // The folder could not be renamed away: where the install root holds the folders that its
    // operations went through, nobody can rename one of them meanwhile.
    bool refused() const { return refused_; }

    void move_replace(const fs::path& from, const fs::path& to) override {
        maybe_swap(Op::MoveReplace, from, to);
        FileOps::move_replace(from, to);
    }
    void move_once(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        maybe_swap(Op::MoveOnce, from, to);
        FileOps::move_once(from, to, ec);
    }
    void copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        maybe_swap(Op::Copy, from, to);
        FileOps::copy_file(from, to, ec);
    }
    void hard_link(const fs::path& from, const fs::path& to, std::error_code& ec) override {
        maybe_swap(Op::HardLink, from, to);
        FileOps::hard_link(from, to, ec);
    }
    bool remove(const fs::path& path, std::error_code& ec) override {
        maybe_swap(Op::Remove, path, path);
        return FileOps::remove(path, ec);
    }
    void remove_all(const fs::path& path, std::error_code& ec) override {
        maybe_swap(Op::RemoveAll, path, path);
        FileOps::remove_all(path, ec);
    }
    void sync_file(const fs::path& path, std::error_code& ec) override {
        maybe_swap(Op::SyncFile, path, path);
        FileOps::sync_file(path, ec);
    }
    void write_install_state(const fs::path& root, const InstallState& state) override {
        if (fail_state_) {
            std::lock_guard lock(mutex_);
            state_failed_ = true;
            throw Error("Cannot write the state: no space left on the disk");
        }
        FileOps::write_install_state(root, state);
    }

   private:
    bool touches(const fs::path& path) const {
        const fs::path relative = path.lexically_normal().lexically_relative(watched_.lexically_normal());
        return !relative.empty() && *relative.begin() != "..";
    }

    void maybe_swap(Op op, const fs::path& from, const fs::path& to) {
        std::lock_guard lock(mutex_);
        if (swap_due_ || op != op_ || (!touches(from) && !touches(to))) return;
        if (fail_state_ && !state_failed_) return;  // the swap comes in the rollback
        swap_due_ = true;
        if (fs::exists(fs::symlink_status(watched_))) {
            fs::path kept = watched_;
            kept += ".kept";
            std::error_code ec;
            fs::rename(watched_, kept, ec);
            refused_ = static_cast<bool>(ec);
            if (refused_) return;
        }
        swapped_ = test::make_symlink(target_, watched_, true);
    }

    std::mutex mutex_;
    Op op_;
    fs::path watched_, target_;
    bool fail_state_;
    bool state_failed_ = false;
    bool swap_due_ = false;
    bool swapped_ = false;
    bool refused_ = false;
};

TEST(LinkRace, AFolderSwappedForALinkBetweenCheckAndUseIsNeverFollowed) {
    struct Case {
        const char* name;
        Op op;
        const char* watched;  // the folder swapped for a link, relative to the root
        bool repair;          // the plan repairs release one instead of updating to two
        bool rollback;        // writing the state fails: the swap comes while undoing
        bool succeeds;        // the update still ends well
    };
    // A previous file is kept under a second name where files can be renamed over while open;
    // elsewhere it is moved away first.
    const Op keep = running_program_replaceable() ? Op::HardLink : Op::MoveReplace;
    const Case cases[] = {
        {"keeping a previous file", keep, "game/data", false, false, false},
        {"moving a new file into a release folder", Op::MoveReplace, "game/data", false, false,
         false},
        {"repairing a damaged file", Op::MoveReplace, "game/data", true, false, false},
        {"preparing the new files", Op::HardLink, ".emwupdate/staging", false, false, false},
        {"putting a previous file back", Op::MoveOnce, "game/data", false, true, false},
        {"clearing the backup folder", Op::RemoveAll, ".emwupdate/backup", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        TempDir outside;
        // What a followed link would change: files of the same names as the release's.
        test::write_text(outside / "change.pak", "outside change");
        test::write_text(outside / "gone.txt", "outside gone");
        test::write_text(outside / "apply" / "1", "outside prepared");
        test::write_text(outside / "objects" / "x", "outside object");
        const Snapshot outside_before = test::snapshot_tree(outside.path());

        InstallState state = test::install_release(root.path(), release_one(), 7);
        Plan plan;
        if (c.repair) {
            test::write_text(root / "game" / "data" / "change.pak", "damaged");
            plan = test::plan_update(root.path(), &state, release_one(), 7);
        } else {
            plan = test::plan_update(root.path(), &state, release_two(), 9);
        }
        SwappingFileOps ops(c.op, root / c.watched, outside.path(), c.rollback);
        Engine engine(test::options_for(root.path()));
        engine.set_file_ops(&ops);
        std::vector<std::string> log;
        engine.log = [&](const std::string& line) { log.push_back(line); };
        std::string error;
        try {
            engine.apply(plan, state);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_TRUE(ops.swap_due());
        EXPECT_EQ(test::snapshot_tree(outside.path()), outside_before);
        std::string everything = error;
        for (const std::string& line : log) everything += "\n" + line;
        if (ops.refused()) {
            // Nothing was swapped: the update went on in the real folder.
            EXPECT_EQ(everything.find("a link is in the way"), std::string::npos) << everything;
            EXPECT_EQ(error.empty(), !c.rollback) << error;
            continue;
        }
        if (ops.swap_due() && !ops.swapped()) GTEST_SKIP() << "this system makes no links to folders that it shows";
        // A link that this system's programs cannot remove (wine's Linux links to folders)
        // stays in the way, and the update fails instead.
        if (c.succeeds && test::made_links_removable()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error, "");
            if (!c.rollback) {
                EXPECT_NE(everything.find("a link is in the way"), std::string::npos) << everything;
            } else {
                EXPECT_NE(everything.find("Rollback: cannot restore "), std::string::npos)
                    << everything;
                EXPECT_NE(everything.find("a link is in the way"), std::string::npos) << everything;
            }
        }
    }
}

}  // namespace
}  // namespace emw
