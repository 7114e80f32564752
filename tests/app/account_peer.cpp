// A second Tallyquill process for the account tests: an account connection
// of its own (the tray's, kept from one command to the next) or the
// terminal's `tallyquill account`, against the test service, sharing the
// test's keyring, lock and settings file. The test drives it one line at a
// time on standard input and reads one line back for each:
//   sync <unix time> <prompt count> <first prompt's unix time> <coverage 0|1>
//       -> "started=<0|1> connected=<0|1> message=<text>"
//   account <unix time> [disconnect]
//       -> "exit=<status> <what it printed, lines ended by |>"
// Arguments: <service origin> <test name> <settings file>.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>

#include "app/account_command.h"
#include "app/account_connection.h"
#include "tests/app/test_receipts.h"
#include "tests/app/test_service.h"

namespace {

using namespace tq;

void waitUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '|';
  }
  return text;
}

std::string runAccountCommand(const AccountOptions& options, bool disconnect) {
  char* text = nullptr;
  size_t size = 0;
  AccountCommandOptions command;
  command.disconnect = disconnect;
  command.account = options;
  command.out = ::open_memstream(&text, &size);
  command.err = command.out;
  const int status = accountCommand(command);
  std::fclose(command.out);
  std::string printed(text, size);
  std::free(text);
  return "exit=" + std::to_string(status) + " " + oneLine(printed);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4) {
    std::cerr << "usage: account_peer <service origin> <test name> <settings file>\n";
    return 2;
  }
  QSettings defaults(QString::fromLocal8Bit(argv[3]), QSettings::IniFormat);
  Instant now = 0;
  AccountOptions options;
  options.settings = testing_service::TestService::settingsAt(QString::fromLocal8Bit(argv[1]),
                                                              QString::fromLocal8Bit(argv[2]));
  options.defaults = &defaults;
  options.clock = [&now] { return now; };
  options.extraCertificateAuthorities = testing_service::TestService::authority();
  options.openBrowser = [](const QUrl&) { return false; };

  std::unique_ptr<AccountConnection> tray;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    double unix = 0;
    words >> command >> unix;
    now = instantFromUnix(unix);
    if (command == "sync") {
      int count = 0;
      double start = 0;
      int coverage = 0;
      words >> count >> start >> coverage;
      if (!tray) {
        tray = std::make_unique<AccountConnection>(options);
        waitUntil([&] { return !tray->loadingToken(); });
      }
      auto receipts = std::make_shared<const std::vector<Receipt>>(testing_account::prompts(count, start));
      const bool started = tray->sync(receipts, coverage != 0);
      waitUntil([&] { return !tray->busy() && tray->keyringIdle(); });
      std::cout << "started=" << started << " connected=" << tray->connected()
                << " message=" << tray->message().toStdString() << std::endl;
    } else if (command == "account") {
      std::string disconnect;
      words >> disconnect;
      std::cout << runAccountCommand(options, disconnect == "disconnect") << std::endl;
    } else {
      std::cout << "unknown command " << command << std::endl;
    }
  }
  return 0;
}
