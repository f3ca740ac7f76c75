// Parsing and running the emw-depot commands.
#include "cli.h"

#include <charconv>
#include <optional>
#include <map>
#include <set>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "signing.h"
#include "tool_system.h"
#include "verify.h"

namespace emw::depot_tool {

namespace {

constexpr char kMainUsage[] =
    "Usage: emw-depot <command> [options]\n"
    "\n"
    "Builds and checks EMWUpdate release depots.\n"
    "\n"
    "Commands:\n"
    "  keygen   create a new Ed25519 signing key pair\n"
    "  publish  publish a build folder into a depot and sign the channel index\n"
    "  verify   check a depot: index signature, manifests and every object\n"
    "\n"
    "Run 'emw-depot <command> --help' for the options of a command.\n";

constexpr char kKeygenUsage[] =
    "Usage: emw-depot keygen --out DIR\n"
    "\n"
    "Creates a new Ed25519 key pair in DIR (created when missing):\n"
    "  DIR/depot_ed25519.key  the private key (base64 of the 32-byte seed), mode 0600;\n"
    "                         keep it secret and never commit it\n"
    "  DIR/depot_ed25519.pub  the public key (44 base64 characters) for keys/depot_ed25519.pub\n"
    "                         and --pubkey\n"
    "Refuses to overwrite an existing key.\n"
    "\n"
    "  --out DIR   folder for the two files\n"
    "  --help      show this text\n";

constexpr char kPublishUsage[] =
    "Usage: emw-depot publish --depot DIR --key PRIVATE --channel NAME --package NAME\n"
    "                         --version V --from FOLDER [options]\n"
    "\n"
    "Publishes every file below FOLDER as one build of a package: writes the objects the depot\n"
    "does not hold yet, the manifest, and a new channel index with its signature.\n"
    "\n"
    "  --depot DIR        depot folder (created when missing)\n"
    "  --key PRIVATE      private key file written by 'emw-depot keygen'\n"
    "  --channel NAME     release channel, for example stable\n"
    "  --package NAME     updater, client, devkit or mod-<name>\n"
    "  --version V        version of the build\n"
    "  --from FOLDER      the build folder\n"
    "  --build LABEL      build label, also part of the manifest's file name\n"
    "  --root PATH        the package's folder in an install (default: '.' for updater,\n"
    "                     'game' otherwise)\n"
    "  --platform ID      platform id (default: this build's, @PLATFORM@)\n"
    "  --critical         mark the release critical\n"
    "  --notes-title T    title of the release notes (together with --notes-url)\n"
    "  --notes-url U      address of the release notes (https://...)\n"
    "  --jobs N           compressing threads (default: one per processor)\n"
    "  --level N          zlib compression level 1-9 (default 6)\n"
    "  --help             show this text\n";

constexpr char kVerifyUsage[] =
    "Usage: emw-depot verify --depot DIR|URL --channel NAME --pubkey KEY\n"
    "\n"
    "Checks the channel index signature, every manifest against its index entry, and every\n"
    "object (present, inflating to the right size and SHA-256). Prints each problem and exits 1\n"
    "when there is any, 0 when the depot is sound.\n"
    "\n"
    "  --depot DIR|URL    depot folder, file:// URL or http(s):// URL\n"
    "  --channel NAME     release channel\n"
    "  --pubkey KEY       public key: 44 base64 characters, or a file holding them\n"
    "  --jobs N           object-checking threads (default: one per processor)\n"
    "  --help             show this text\n";

// What parse_options accepts for one command. Names include the leading dashes and must match the
// argument exactly. A name belongs in one set only, since flags are looked up first and would hide
// an entry in values.
struct Command {
    std::set<std::string> values;  // options that take a value
    std::set<std::string> flags;   // options without one
    std::string usage;
};

// The result of parse_options, keyed by the full option name such as "--out". An option given with
// an empty value still has an entry here; value_of decides whether that is acceptable.
struct Parsed {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool help = false;
};

// Parses "--name value", "--name=value" and flags. Throws UsageError.
Parsed parse_options(const std::vector<std::string>& args, const Command& command) {
    Parsed parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Help is only noted and parsing goes on, so "--help --bogus" is still a usage error. A
        // "--help" that stands where an option expects its value never gets here, because the
        // value branch below consumes it.
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            continue;
        }
        if (name.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + name + "'");
        // Splits at the first equals sign, so "--version=1=2" gives the name "--version" and the
        // value "1=2". "--out=" gives an empty value, not a missing one, and so does not swallow
        // the next argument. The value is copied before resize cuts it off the name.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (command.flags.count(name)) {
            if (value) throw UsageError(name + " takes no value");
            parsed.flags.insert(name);
        } else if (command.values.count(name)) {
            if (!value) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                // Takes the next argument whatever it looks like, even with leading dashes, and
                // moves i past it so that it is not parsed as an option.
                value = args[++i];
            }
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // option is detected. Repeated flags are accepted, as inserting into the set again
            // changes nothing.
            if (!parsed.values.emplace(name, *value).second) {
                throw UsageError(name + " is given twice");
            }
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    return parsed;
}

// Looks up an option's value. A required option must be present and not empty. For an optional
// one, absent and empty both come back as an empty string, so callers can't tell them apart.
std::string value_of(const Parsed& parsed, const std::string& name, bool required) {
    const auto it = parsed.values.find(name);
    if (it != parsed.values.end()) {
        if (required && it->second.empty()) throw UsageError(name + " must not be empty");
        return it->second;
    }
    if (required) throw UsageError(name + " is required");
    return {};
}

// Reads an unsigned decimal number, or gives fallback when the option is absent or empty.
// from_chars accepts no sign, no leading space and no value too large for unsigned, so "-1" fails.
// It stops quietly at the first non-digit, so the end pointer is compared too: "6x" parses as 6
// with one character left and is refused. Callers check ranges themselves.
unsigned number_of(const Parsed& parsed, const std::string& name, unsigned fallback) {
    const std::string text = value_of(parsed, name, false);
    if (text.empty()) return fallback;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(name + " must be a number");
    }
    return number;
}

// The fresh seed goes straight into write_key_pair. Only the path of the private key is printed,
// while the public key is printed in full so that it can be copied.
int run_keygen(const Parsed& parsed, std::ostream& out) {
    const std::filesystem::path folder = path_from_utf8(value_of(parsed, "--out", true));
    const KeyFiles files = write_key_pair(folder, generate_seed());
    out << "Wrote the private key " << path_to_utf8(files.private_key)
        << " (mode 0600; keep it secret, never commit it)\n"
        << "Wrote the public key " << path_to_utf8(files.public_key) << ": " << files.public_text
        << "\n";
    return kExitOk;
}

// Gathers and checks the options first and calls publish last, so a missing or malformed option
// ends the command before anything is published.
int run_publish(const Parsed& parsed, std::ostream& out, std::ostream& err,
                const std::function<void(PublishStage)>& on_stage) {
    PublishOptions options;
    const std::string depot_text = value_of(parsed, "--depot", true);
    DepotLocation location;
    // A malformed location is the caller's typing error, so it is turned into a UsageError and
    // exits with 2 instead of 1.
    try {
        location = parse_depot_location(depot_text);
    } catch (const std::invalid_argument&) {
        throw UsageError("bad --depot '" + depot_text + "'");
    }
    if (!location.local) {
        throw UsageError("publish writes into a depot folder; publish into a folder and upload "
                         "it (see tools/emw-depot/README.md)");
    }
    options.depot = location.folder;
    options.key_file = path_from_utf8(value_of(parsed, "--key", true));
    options.channel = value_of(parsed, "--channel", true);
    options.package = value_of(parsed, "--package", true);
    options.version = value_of(parsed, "--version", true);
    options.from = path_from_utf8(value_of(parsed, "--from", true));
    options.build = value_of(parsed, "--build", false);
    options.root = value_of(parsed, "--root", false);
    options.platform = value_of(parsed, "--platform", false);
    options.critical = parsed.flags.count("--critical") > 0;
    options.notes_title = value_of(parsed, "--notes-title", false);
    options.notes_url = value_of(parsed, "--notes-url", false);
    options.jobs = number_of(parsed, "--jobs", 0);
    options.level = static_cast<int>(number_of(parsed, "--level", kDefaultLevel));
    // The whole struct is replaced by the resolved one, so log and on_stage are attached
    // afterwards.
    options = resolve_publish_options(options);
    // Holds a reference to out, which outlives the publish call below. Flushing after each line
    // shows progress at once even when the output is piped.
    options.log = [&out](const std::string& line) { out << line << "\n" << std::flush; };
    options.on_stage = on_stage;
    // Only a warning: publishing goes on. It goes to err, so the normal output stays free of it.
    if (readable_by_others(options.key_file)) {
        err << "warning: " << path_to_utf8(options.key_file)
            << " can be read by other users; chmod 600 it\n";
    }
    const PublishResult result = publish(options);
    out << "Manifest " << result.manifest_path
        << (result.manifest_written ? "" : " (unchanged, already in the depot)") << ": "
        << result.files << " files, " << format_bytes(result.content_bytes) << "\n";
    return kExitOk;
}

// Problems found in the depot are the command's result, so they go to out and set the exit code to
// 1. Bad options throw a UsageError before verify_depot starts.
int run_verify(const Parsed& parsed, std::ostream& out) {
    VerifyOptions options;
    // Passed on as text, unlike in run_publish, because verify also accepts a URL.
    options.depot = value_of(parsed, "--depot", true);
    options.channel = value_of(parsed, "--channel", true);
    if (!is_valid_channel_name(options.channel)) {
        throw UsageError("bad channel name '" + options.channel + "'");
    }
    const std::string key_text = value_of(parsed, "--pubkey", true);
    // Tries the text as a key first and as a file name only when that fails, so text that is a
    // valid key wins over a file of the same name.
    try {
        options.key = parse_public_key(key_text);
    } catch (const Error&) {
        std::error_code ec;
        const std::filesystem::path file = path_from_utf8(key_text);
        // With ec this overload doesn't throw, so a path that can't be examined counts as not
        // being a file and gets the usage error.
        if (!std::filesystem::is_regular_file(file, ec)) {
            throw UsageError("--pubkey: bad Ed25519 public key (want base64 of 32 bytes, or a "
                             "file holding it)");
        }
        // An exception thrown here, inside the handler, is not caught by the same try block. A
        // file with bad contents is therefore reported by run_cli with the parser's own message.
        options.key = parse_public_key(read_file_text(file));
    }
    options.jobs = number_of(parsed, "--jobs", 0);
    // 0 passes and stands for the default of one thread per processor; 17 is refused.
    if (options.jobs > 16) throw UsageError("--jobs must be 0 to 16");
    const VerifyReport report = verify_depot(options);
    for (const std::string& problem : report.problems) out << problem << "\n";
    out << "Channel " << options.channel << ", sequence " << report.sequence << ": "
        << report.manifests << " manifests, " << report.objects << " objects checked; ";
    if (report.sound()) {
        out << "the depot is sound\n";
        return kExitOk;
    }
    out << report.problems.size() << (report.problems.size() == 1 ? " problem" : " problems")
        << "\n";
    return kExitFailure;
}

// Fills this build's platform id into the publish help. The marker must stay in kPublishUsage with
// the same spelling: if find returned npos, replace would throw out_of_range.
std::string publish_usage() {
    std::string text = kPublishUsage;
    const std::string marker = "@PLATFORM@";
    text.replace(text.find(marker), marker.size(), std::string(platform_id()));
    return text;
}

}  // namespace

// Picks the command from args[0], parses the rest against its table entry and turns exceptions
// into exit codes. Help that was asked for goes to out with 0; the same text shown for an empty
// command line goes to err with 2.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<void(PublishStage)>& on_stage) {
    if (args.empty()) {
        err << kMainUsage;
        return kExitUsage;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        out << kMainUsage;
        return kExitOk;
    }
    // Each entry lists the options with a value, the flags and the help text, in the order of
    // Command's fields. An option that a run function reads must be listed here, or parse_options
    // rejects it as unknown.
    const std::map<std::string, Command> commands = {
        {"keygen", {{"--out"}, {}, kKeygenUsage}},
        {"publish",
         {{"--depot", "--key", "--channel", "--package", "--version", "--from", "--build",
           "--root", "--platform", "--notes-title", "--notes-url", "--jobs", "--level"},
          {"--critical"},
          publish_usage()}},
        {"verify", {{"--depot", "--channel", "--pubkey", "--jobs"}, {}, kVerifyUsage}},
    };
    const auto command = commands.find(name);
    if (command == commands.end()) {
        err << "error: unknown command '" << name << "'\n\n" << kMainUsage;
        return kExitUsage;
    }
    try {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const Parsed parsed = parse_options(rest, command->second);
        // Comes before the command runs, so "publish --help" works without the required options.
        if (parsed.help) {
            out << command->second.usage;
            return kExitOk;
        }
        // The lookup above leaves only names from the table, so what remains here is verify. A new
        // table entry needs its own line before the last return, or it would run verify.
        if (name == "keygen") return run_keygen(parsed, out);
        if (name == "publish") return run_publish(parsed, out, err, on_stage);
        return run_verify(parsed, out);
    } catch (const UsageError& e) {
        // Handlers are tried in order, so this one stands before the general one to give usage
        // errors their hint and exit code 2.
        err << "error: " << e.what() << "\nRun 'emw-depot " << name << " --help' for usage.\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace emw::depot_tool
