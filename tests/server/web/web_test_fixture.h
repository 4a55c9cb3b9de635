#pragma once
// The fixture of the web administration tests: the stores set up with one web login, a server on
// 127.0.0.1 with a port the system picks, and a browser that keeps its cookie and form token.

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/upasswords.h"
#include "server/usettings.h"
#include "server/ustatistics.h"
#include "server/uusers.h"
#include "server/web/uwebadmin.h"

#include "web_test_client.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace webtest {

inline const std::string AdminPassword = "s3cret-Pw";
inline const QString MemberPassword = QStringLiteral("member-Pw-77");

inline QStringList TakeLog() {
    QStringList lines;
    QString text;
    TDateTime time;
    while (TakeServerLogLine(text, time)) lines << text;
    return lines;
}

// A browser: keeps the session cookie and the form token of the last page, and remembers every
// page it saw so that a test can look for a password in any of them.
class Browser {
public:
    explicit Browser(int port, const char* from = "127.0.0.1") : port(port), from(from) {}

    std::string Get(const std::string& path = "/") {
        std::vector<std::string> headers;
        if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
        return Take(webtest::Request(port, "GET", path, headers, {}, from));
    }

    // Posts the fields; the page's token is added unless withToken is false.
    std::string Post(Fields fields, bool withToken = true) {
        if (withToken) fields.emplace_back("token", token);
        return Take(webtest::PostForm(port, fields, cookie, from));
    }

    std::string Login(const std::string& user, const std::string& password) {
        if (token.empty()) Get();
        return Post({{"username", user}, {"password", password}});
    }

    std::string cookie;
    std::string token;
    std::string lastSetCookie;
    webtest::Response last;
    std::vector<std::string> pages;

private:
    std::string Take(const webtest::Response& res) {
        last = res;
        if (res.status == 0) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        EXPECT_EQ(res.status, 200);
        lastSetCookie = res.Header("set-cookie");
        if (!lastSetCookie.empty()) cookie = lastSetCookie.substr(0, lastSetCookie.find(';'));
        static const QRegularExpression tokenField(
            QStringLiteral("name=\"token\" value=\"(\\w+)\""));
        const auto m = tokenField.match(QString::fromStdString(res.body));
        if (m.hasMatch()) token = m.captured(1).toStdString();
        pages.push_back(res.body);
        return res.body;
    }

    int port;
    const char* from;
};

inline TFtpUserData Member(const QString& name) {
    UsersLock lock;
    TFtpUserData m;
    const int i = FindMemberByName(name);
    if (i >= 0) GetMember(i, m);
    return m;
}

class WebAdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsInit();
        ServerLogInit();
        AutoBanInit();
        StatisticsInit();
        UsersInit();
        ClearMembers();
        {
            std::lock_guard<std::recursive_mutex> g(Settings.lock);
            Settings.webinterfaceusers = QStringLiteral("admin=") +
                                         HashPassword(QString::fromStdString(AdminPassword)) +
                                         QLatin1Char(';');
            Settings.servertitle = QStringLiteral("Ostrel <b>Test</b>");
        }
        StartServer(60000);
    }

    void TearDown() override {
        server.Stop();
        ClearMembers();
        SetDefaultSettings();
    }

    void StartServer(int timeoutMs, const TWebLimits& limits = TWebLimits()) {
        server.Stop();
        ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0,
                                 GetSetting(&TSettingsValues::servertitle), timeoutMs, limits));
        ASSERT_GT(server.Port(), 0);
        TakeLog();
    }

    // A logged-in browser on the main page.
    std::unique_ptr<Browser> Admin() {
        auto b = std::make_unique<Browser>(server.Port());
        const std::string page = b->Login("admin", AdminPassword);
        EXPECT_TRUE(Has(page, "Server Statistics:")) << page;
        return b;
    }

    void AddBob(Browser& b) {
        const std::string page = b.Post({{"addnewmember", "bob"},
                                         {"pass", MemberPassword.toStdString()},
                                         {"home", "/srv/ftp/bob"},
                                         {"allowdownload", "1"},
                                         {"allowchangedir", "1"},
                                         {"virtualdir", "music=/srv/music;"},
                                         {"filecontrol", ".exe;"}});
        ASSERT_TRUE(Has(page, "New ftp member added (bob)")) << page;
    }

    TWebAdminServer server;
};

} // namespace webtest
