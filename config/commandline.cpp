#include "config/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/posix/versionmarker.h"

namespace gravix {

bool IsQtOption(std::string_view name, bool& takesValue) {
  // What QGuiApplication, QApplication and the window system plugins take.
  static constexpr std::array<std::string_view, 16> kWithValue = {
      "platform",        "platformpluginpath",
      "platformtheme",   "plugin",
      "qwindowgeometry", "geometry",
      "qwindowtitle",    "title",
      "qwindowicon",     "icon",
      "display",         "name",
      "style",           "stylesheet",
      "session",         "visual"};
  static constexpr std::array<std::string_view, 7> kFlags = {
      "reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qmljsdebugger"};
  takesValue = std::find(kWithValue.begin(), kWithValue.end(), name) != kWithValue.end();
  return takesValue || std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end();
}

std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* description,
                                            const char* argument, const char* argumentHelp) {
  const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  // Qt's own options (and their values) are the application object's; the
  // parser sees only the rest, so that anything it does not know is a
  // mistake of the caller's.
  QStringList arguments{QString::fromLocal8Bit(argv[0])};
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(u'-') && arg != QLatin1String("-") && arg != QLatin1String("--")) {
      QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
      const bool inlineValue = name.contains(u'=');
      name = name.section(u'=', 0, 0);
      bool takesValue = false;
      if (IsQtOption(name.toStdString(), takesValue)) {
        if (takesValue && !inlineValue) ++i;
        continue;
      }
    }
    arguments << arg;
  }

  // Without an application object of its own, the parser would know neither
  // the program's name nor its version; a core application needs no display.
  int coreArgc = argc;
  QCoreApplication core(coreArgc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(GRAVIX_FILE_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(description));
  // "-platform" is one word, not the letters p, l, a, ...; so "-h" and "-V"
  // are matched only as themselves.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Our own options rather than the parser's: its version option is -v (ours
  // is -V, as in every Gravix program), and its help option adds a
  // --help-all that would be left to open the window.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays this help and exits."));
  const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                                   QStringLiteral("Displays the version and exits."));
  parser.addOption(help);
  parser.addOption(version);
  if (argument != nullptr) {
    parser.addPositionalArgument(QString::fromUtf8(argument), QString::fromUtf8(argumentHelp));
  }
  parser.parse(arguments);

  if (parser.isSet(help)) {
    // The parser names the program as it was called, with its whole path.
    QString text = parser.helpText();
    const QString called = QStringLiteral("Usage: ") + arguments.constFirst();
    if (text.startsWith(called))
      text.replace(0, called.size(), QStringLiteral("Usage: ") + program);
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
    std::fprintf(stderr, "%s: unknown option '%s'; '%s --help' lists the options\n",
                 qPrintable(program), qPrintable(unknown.constFirst()), qPrintable(program));
    return 2;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), GRAVIX_FILE_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace gravix
