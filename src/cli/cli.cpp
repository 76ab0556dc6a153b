/*
 * Turns a command line into one run of one command. The first argument picks a row from a static
 * table, and that row supplies the help text, the extra options and the coroutine to run. The
 * parsed values go into an Invocation, the coroutine is started from inside the Qt event loop, and
 * its result ends that loop and becomes the exit code. The parser, console and invocation live on
 * the stack of runCli, which stays in the loop until the command is done.
 */
#include "cli/cli.h"

#include "cli/cli_command.h"
#include "cli/cli_peer.h"
#include "domain/errors.h"
#include "infrastructure/storage/storage_overrides.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <functional>

namespace tavvel::cli {

namespace {

// One row of the command table. Rows may share a run function, as trust and untrust do, so such a
// function has to look at the command name in its Invocation.
struct CommandSpec {
    const char *name;
    const char *arguments;  // shown after the name in the usage line
    const char *summary;
    // The starting value for discovery. --no-discovery can turn it off, but no option turns it on
    // for a command whose row says false.
    bool discoveryByDefault;
    std::function<void(QCommandLineParser &)> addOptions;
    QCoro::Task<int> (*run)(Invocation &);
};

// Without a default, an option that was not given reads as an empty string. With one, value()
// returns the default while isSet() still says false.
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName,
                               const char *defaultValue = nullptr) {
    QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(description),
                              QString::fromLatin1(valueName));
    if (defaultValue) {
        option.setDefaultValue(QString::fromLatin1(defaultValue));
    }
    return option;
}

// Built on the first call and kept for the life of the program, so pointers to its rows stay
// valid. The row order is also the order in the general help.
const QList<CommandSpec> &commands() {
    static const QList<CommandSpec> table = {
        {"serve", "",
         "Run a peer until interrupted (Ctrl+C): print its address and connection code, then one line per "
         "event (messages, devices coming and going, offers, transfer progress).",
         true,
         [](QCommandLineParser &parser) {
             parser.addOption(valueOption(
                 "accept",
                 "What to do with incoming file offers: ask (prompt on the terminal; without one, as none), "
                 "all, media (image, audio and video files; others are rejected) or none (reject at once). "
                 "Images, voice clips and videos sent as chat media are always accepted.",
                 "policy", "ask"));
         },
         &runServe},
        {"send", "--to ADDRESS FILE...",
         "Send files or folders to a peer, showing progress; exits 0 when every file arrived.", false,
         [](QCommandLineParser &parser) {
             parser.addOption(valueOption("to", "The receiver: host:port, a URL or a connection code.", "address"));
             parser.addOption(
                 valueOption("as", "Send as a plain file (asks the receiver), or as chat media: image, audio or video.",
                             "kind", "file"));
             parser.addOption(valueOption("note", "The note that goes with an image (--as image).", "text"));
             // Positional arguments are declared for the help text only. The parser does not check
             // that any were given, so that is left to the command.
             parser.addPositionalArgument(QStringLiteral("files"),
                                          QStringLiteral("The files to send. A folder sends every file in it, and the "
                                                         "receiver keeps its structure."),
                                          QStringLiteral("FILE..."));
         },
         &runSend},
        {"message", "--to ADDRESS TEXT", "Send a chat message; TEXT \"-\" reads it from standard input.", false,
         [](QCommandLineParser &parser) {
             parser.addOption(valueOption("to", "The receiver: host:port, a URL or a connection code.", "address"));
             parser.addOption(valueOption("kind", "The message kind: text, link or sticker.", "kind", "text"));
             parser.addPositionalArgument(QStringLiteral("text"),
                                          QStringLiteral("The message; several words are joined with spaces."),
                                          QStringLiteral("TEXT..."));
         },
         &runMessage},
        {"identity", "ADDRESS", "Show who answers at an address (host:port, URL or connection code).", false,
         [](QCommandLineParser &parser) {
             parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("The peer's address."),
                                          QStringLiteral("ADDRESS"));
         },
         &runIdentity},
        {"connect", "CODE|ADDRESS",
         "Connect by connection code (direct address or room) or address, and show the device.", false,
         [](QCommandLineParser &parser) {
             parser.addPositionalArgument(QStringLiteral("code"),
                                          QStringLiteral("A connection code, host:port or URL."),
                                          QStringLiteral("CODE|ADDRESS"));
         },
         &runConnect},
        {"discover", "[--seconds N]", "Listen on the local network and list the peers heard.", true,
         [](QCommandLineParser &parser) { parser.addOption(valueOption("seconds", "How long to listen.", "n", "7")); },
         &runDiscover},
        {"code", "", "Show the connection code of the `serve` peer running with this data folder.", false,
         [](QCommandLineParser &) {}, &runCode},
        {"trust", "DEVICE_ID [--auto-accept]",
         "Trust a device whose key is known; with --auto-accept its offers that come over TLS with its key are "
         "accepted without asking (while no `serve` runs with this data folder).",
         false,
         [](QCommandLineParser &parser) {
             // A plain switch without a value, so it is built directly and not through
             // valueOption.
             parser.addOption(QCommandLineOption(
                 QStringLiteral("auto-accept"),
                 QStringLiteral("Accept the device's offers without asking, when they come over TLS with its key.")));
             parser.addPositionalArgument(QStringLiteral("device"), QStringLiteral("The device's id."),
                                          QStringLiteral("DEVICE_ID"));
         },
         &runTrust},
        {"untrust", "DEVICE_ID",
         "Take back the trust in a device, and with it the acceptance of its offers without asking (while no "
         "`serve` runs with this data folder).",
         false,
         [](QCommandLineParser &parser) {
             // auto-accept is not declared here, so `untrust ID --auto-accept` is refused as an
             // unknown option although both commands share runTrust.
             parser.addPositionalArgument(QStringLiteral("device"), QStringLiteral("The device's id."),
                                          QStringLiteral("DEVICE_ID"));
         },
         &runTrust},
        {"groups", "[--delete GROUP_ID]",
         "List the group conversations, or delete one with its messages (while no `serve` runs with this data "
         "folder).",
         false,
         [](QCommandLineParser &parser) {
             // Has no default, so a plain `groups` can be told apart from a request to delete.
             parser.addOption(
                 valueOption("delete", "Delete this group (its id, as listed) and its messages.", "group-id"));
         },
         &runGroups},
    };
    return table;
}

QString generalHelp() {
    QString text =
        QStringLiteral("Usage: tavvel-cli <command> [options]\n\n"
                       "Tavvel's headless peer: LAN chat and file transfer for servers, scripts and terminals.\n\n"
                       "Commands:\n");
    for (const CommandSpec &spec : commands()) {
        // A command without arguments would leave a space at the end: "serve " is trimmed to
        // "serve" below.
        const QString head = QStringLiteral("%1 %2").arg(QLatin1String(spec.name), QLatin1String(spec.arguments));
        text += QStringLiteral("  %1\n      %2\n").arg(head.trimmed(), QString::fromUtf8(spec.summary));
    }
    // room-server has no row in the table, so its lines are written by hand and have to be kept up
    // to date here.
    text += QStringLiteral(
        "  room-server [--host HOST] [--port PORT]\n"
        "      Run a rendezvous room server (see `tavvel-cli room-server --help`).\n\n"
        "ADDRESS is host:port, a URL such as http://host:port, or a connection code (tavvel://connect?...).\n"
        "Every command takes --data-dir, --receive-dir, --name, --no-discovery, --no-tls, --encrypted-only and\n"
        "--json.\n"
        "Exit codes: 0 success, 1 the operation failed (the reason is on stderr, as a JSON object with --json),\n"
        "2 bad command line.\n"
        "Run `tavvel-cli <command> --help` for a command's options.\n");
    return text;
}

// Added before the command's own options and into the same set. A command must not reuse one of
// these names, because the parser refuses a second option with the same name.
void addCommonOptions(QCommandLineParser &parser) {
    addStorageOptions(parser);
    parser.addOption(valueOption("name", "The display name this peer uses (stored in its identity).", "name"));
    parser.addOption(QCommandLineOption(QStringLiteral("no-discovery"),
                                        QStringLiteral("Neither announce this peer nor listen for others on the "
                                                       "local network.")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("json"), QStringLiteral("Print one JSON object per line instead of text.")));
    parser.addOption(QCommandLineOption(QStringLiteral("no-tls"),
                                        QStringLiteral("Speak plain HTTP only: neither serve nor announce TLS, and "
                                                       "take a peer's plain answer as it is.")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("encrypted-only"),
                           QStringLiteral("Refuse peers that do not use encryption, in both directions.")));
}

// Rewrites only the start of the parser's text. For send, "Usage: /usr/bin/tavvel-cli [options]"
// becomes "Usage: tavvel-cli send [options]".
QString commandHelp(const CommandSpec &spec, const QCommandLineParser &parser) {
    QString help = parser.helpText();
    // The parser names the executable's path; show how the command is actually typed.
    help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                 QStringLiteral("Usage: tavvel-cli %1").arg(QLatin1String(spec.name)));
    return help;
}

// Writes the UTF-8 bytes as they are, whatever the locale, and flushes so that a program reading
// from a pipe gets them at once.
void printOut(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The reference parameters must outlive every wait in here. They do because runCli holds them and
// does not leave its event loop until the exit call at the end.
QCoro::Task<void> runCommand(const CommandSpec &spec, Invocation &invocation, int &exitCode) {
    try {
        auto running = spec.run(invocation);
        exitCode = co_await std::move(running);
    } catch (...) {
        // An exception from a command is reported like any other failure and gives the failure
        // code, so it does not escape into the event loop.
        exitCode = invocation.failure(errorText(std::current_exception()));
    }
    // Reached after success and after failure alike; without it the event loop would go on with
    // nothing left to do.
    QCoreApplication::exit(exitCode);
}

}  // namespace

// Reports and returns the code in one go, so that a caller can write `return
// invocation.usageError(...)`. The hint names the command, as in `tavvel-cli send --help`.
int Invocation::usageError(const QString &text) const {
    console.failure(command, text, kExitUsage,
                    QStringLiteral("Run `tavvel-cli %1 --help` for its options.").arg(command));
    return kExitUsage;
}

int Invocation::failure(const QString &text) const {
    console.failure(command, text, kExitFailure);
    return kExitFailure;
}

// Needs an existing QCoreApplication, for the version text and for the event loop. Help, version
// and bad command lines are answered without entering the loop.
int runCli(const QStringList &arguments) {
    Console console;
    // Gives an empty string when there is no such argument, so a missing command and an empty one
    // are treated alike.
    const QString first = arguments.value(1);
    if (first.isEmpty()) {
        // Without a command the help is an error message and the exit code says usage; when asked
        // for with --help the same text goes to standard output with success.
        for (const QString &line : generalHelp().trimmed().split(QLatin1Char('\n'))) {
            console.error(line);
        }
        return kExitUsage;
    }
    if (first == QLatin1String("-h") || first == QLatin1String("--help") || first == QLatin1String("help")) {
        printOut(generalHelp());
        return kExitOk;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        printOut(QStringLiteral("tavvel-cli %1\n").arg(QCoreApplication::applicationVersion()));
        return kExitOk;
    }
    const CommandSpec *spec = nullptr;
    for (const CommandSpec &candidate : commands()) {
        // The name must match exactly, including case; abbreviations are not accepted.
        if (first == QLatin1String(candidate.name)) {
            spec = &candidate;
        }
    }
    if (!spec) {
        // No parser exists yet for an unknown command, so --json is searched for in the raw
        // arguments.
        console.setJson(arguments.contains(QStringLiteral("--json")));
        console.failure(QString(), QStringLiteral("unknown command \"%1\"").arg(first), kExitUsage,
                        QStringLiteral("Run `tavvel-cli --help` for the commands."));
        return kExitUsage;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(spec->summary));
    // Makes `-name` mean the same as `--name`; by default Qt would read it as the four short
    // options n, a, m and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    addCommonOptions(parser);
    spec->addOptions(parser);
    // The parser skips the first entry as the program name, so that is kept and only the command
    // word is taken out: "tavvel-cli send --to X a.txt" becomes "tavvel-cli --to X a.txt".
    QStringList commandArguments{arguments.value(0)};
    commandArguments += arguments.mid(2);
    // Made before parsing so that a parse error can already be reported through it; the values
    // that depend on the options are filled in further down.
    Invocation invocation{QString::fromLatin1(spec->name), parser, console, QString(), spec->discoveryByDefault};
    // parse() only reports whether it worked, while process() would print and end the program
    // itself. That is why help and version are handled by hand below.
    const bool parsed = parser.parse(commandArguments);
    // Known before anything is reported, so that even a bad command line is answered in JSON.
    console.setJson(parser.isSet(QStringLiteral("json")));
    // Comes before the help check, so an unknown option together with --help is still a usage
    // error.
    if (!parsed) {
        return invocation.usageError(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        printOut(commandHelp(*spec, parser));
        return kExitOk;
    }
    if (parser.isSet(versionOption)) {
        printOut(QStringLiteral("tavvel-cli %1\n").arg(QCoreApplication::applicationVersion()));
        return kExitOk;
    }
    invocation.name = parser.value(QStringLiteral("name"));
    // serve gives true, serve with --no-discovery gives false, and send gives false either way.
    invocation.discovery = spec->discoveryByDefault && !parser.isSet(QStringLiteral("no-discovery"));
    invocation.tls = !parser.isSet(QStringLiteral("no-tls"));
    invocation.encryptedOnly = parser.isSet(QStringLiteral("encrypted-only"));
    // The two options contradict each other: with TLS off, a peer that insists on encryption could
    // talk to nobody.
    if (!invocation.tls && invocation.encryptedOnly) {
        return invocation.usageError(QStringLiteral("--encrypted-only needs TLS; drop --no-tls"));
    }
    // Must happen before the command runs, since the data directory is resolved with the overrides
    // in force at that moment.
    applyStorageOverrides(storageOverridesFrom(parser));

    // Starts as failure, so a loop ended by anything other than runCommand does not pass for
    // success.
    int exitCode = kExitFailure;
    // Started from the loop, so that a command that ends at once still finds a loop to end.
    QTimer::singleShot(0, [&] { runCommand(*spec, invocation, exitCode); });
    QCoreApplication::exec();
    // The value returned by exec() is not used; runCommand has written the same code here before
    // ending the loop.
    return exitCode;
}

}  // namespace tavvel::cli
