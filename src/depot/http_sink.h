// Where the HTTP back ends put an answer's body: in memory, or in a file that is opened only for a
// 2xx answer (below a confined install root through no link on the way or at its name). Shared by
// both back ends so that they keep and report a body the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "depot/file_util.h"
#include "platform/real_folders.h"

namespace emw::http {

// In-memory bodies reserve their declared length up to this much; beyond it they grow as they come.
inline constexpr std::uint64_t kMaxReserve = 64ull * 1024 * 1024;

// Where a body goes. begin() is called once with the final status and declared length before any
// body byte; write() takes one block and returns false when it failed.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void begin(std::int32_t status, std::uint64_t content_length) = 0;
    virtual bool write(const char* data, std::size_t size) = 0;
};

class MemorySink : public BodySink {
public:
    explicit MemorySink(std::string& body) : body_(body) {}
    void begin(std::int32_t, std::uint64_t content_length) override {
        body_.reserve(static_cast<std::size_t>(std::min(content_length, kMaxReserve)));
    }
    bool write(const char* data, std::size_t size) override {
        body_.append(data, size);
        return true;
    }

private:
    std::string& body_;
};

// Opens the destination only for a 2xx answer: appending for 206 to a resumed request, otherwise
// truncating. Other answers leave the destination untouched and their bodies are discarded.
class FileSink : public BodySink {
public:
    FileSink(const std::filesystem::path& path, bool resuming) : path_(path), resuming_(resuming) {}
    ~FileSink() override { close_file(); }

    // Below a confined install root the file is opened through no link on the way or at its
    // name.
    void begin(std::int32_t status, std::uint64_t) override {
        if (status < 200 || status > 299) return;
        std::error_code ec;
        if (path_.has_parent_path()) create_folders(path_.parent_path(), ec);
        if (!file_.open(confining_root(path_), path_, resuming_ && status == 206, ec)) fail(ec);
    }

    bool write(const char* data, std::size_t size) override {
        if (failed_) return false;
        if (!file_.is_open()) return true;  // not a 2xx answer: the body is not wanted
        std::error_code ec;
        if (file_.write(data, size, ec)) return true;
        fail(ec);
        return false;
    }

    // Closes the file; a failing close (delayed write errors) counts as a failed write.
    void close_file() {
        std::error_code ec;
        if (!file_.close(ec)) fail(ec);
    }

    bool failed() const { return failed_; }
    // The system's reason for the first failure; empty when it gave none.
    const std::error_code& error() const { return error_; }

private:
    std::filesystem::path path_;
    bool resuming_;
    FileBelow file_;
    bool failed_ = false;
    std::error_code error_;

    void fail(const std::error_code& ec) {
        if (!failed_) error_ = ec;
        failed_ = true;
    }
};

// Closes the sink's file and, when writing it failed, puts the file's own failure (with the
// system's reason when there is one: a full disk must read as a full disk) in place of the
// transfer's plain "write failed" or of no error at all.
inline void finish_file_answer(FileSink& sink, const std::filesystem::path& destination,
                               std::int32_t& status, std::string& error) {
    sink.close_file();
    const bool plain = error.empty() || error == "write failed";
    if (sink.failed() && (error.empty() || (plain && sink.error()))) {
        status = 0;
        error = cannot_write_text(destination, sink.error());
    }
}

}  // namespace emw::http
