// Runs the web administration alone on 127.0.0.1 with a port the system picks, for the browser
// tests: prints "PORT <n>", serves until its standard input closes, then prints the server log
// lines and ends. The web login is "admin" with the password from OSTREL_WEB_PASSWORD.

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "server/web/uwebadmin.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
    const char* password = std::getenv("OSTREL_WEB_PASSWORD");
    if (password == nullptr || *password == 0) {
        std::fprintf(stderr, "OSTREL_WEB_PASSWORD is not set\n");
        return 2;
    }
    SettingsInit();
    ServerLogInit();
    AutoBanInit();
    StatisticsInit();
    UsersInit();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.lock);
        Settings.webinterfaceenabled = true;
        Settings.webinterfaceaddress = QStringLiteral("127.0.0.1");
        Settings.webinterfaceport = 0;
        Settings.webinterfaceusers = QStringLiteral("admin=") +
                                     HashPassword(QString::fromLocal8Bit(password)) +
                                     QLatin1Char(';');
    }
    if (!WebInterfaceStart()) return 1;
    std::printf("PORT %d\n", WebInterfacePort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    WebInterfaceStop();
    QString text;
    TDateTime time;
    while (TakeServerLogLine(text, time)) std::printf("%s\n", text.toUtf8().constData());
    return 0;
}
