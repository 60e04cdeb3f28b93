#include "config/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "platform/versionmarker.h"

namespace gravix {

std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* description,
                                            const char* argument, const char* argumentHelp) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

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
  // Options of the window system are unknown here and not an error.
  parser.parse(arguments);

  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), GRAVIX_FILE_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace gravix
