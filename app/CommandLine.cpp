// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>

QString ClipstowVersion()
{
    // CLIPSTOW_VERSION comes from the build as a string literal macro.
    return QStringLiteral(CLIPSTOW_VERSION);
}

CommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);

    // Every usage error exits with 2, e.g. "clipstow: unexpected argument 'x'. Try 'clipstow
    // --help'." on stderr.
    const auto usageError = [](const QString &what) {
        return CommandLine {CommandLine::Action::Error,
            QStringLiteral("clipstow: %1 Try 'clipstow --help'.\n").arg(what), 2};
    };
    // An unknown option makes parse fail, and Qt's own error text is reported.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // The program takes no arguments of its own, so the first positional one is named as the
    // error.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'.")
                              .arg(parser.positionalArguments().constFirst()));
    // Help is checked before version, so "-h -v" prints the help.
    if (parser.isSet(help)) {
        return {CommandLine::Action::Help,
            QStringLiteral(
                "Usage: clipstow [options]\n"
                "Parks every image copied to the clipboard while it runs and shows it in a small\n"
                "window; a right click there opens the menu with every command.\n"
                "\n"
                "Options:\n"
                "  -h, --help     Show this help and exit.\n"
                "  -v, --version  Show the version and exit.\n"),
            0};
    }
    if (parser.isSet(version))
        return {CommandLine::Action::Version,
            QStringLiteral("clipstow %1\n").arg(ClipstowVersion()), 0};
    // A default CommandLine means Run with no text and exit code 0.
    return {};
}
