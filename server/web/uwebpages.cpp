/*
 * Builds every HTML page of the web administration from one TWebRequest and carries out the member
 * changes that the pages' forms post. WebPageFor is the entry: it picks one handler by the first
 * of addnewmember, modifymember, viewmember or deletemember that holds a value, and otherwise
 * shows the main page. A change runs only when the request may change (r.mayChange), and each
 * change finds, reads and writes the member under one UsersLock. Pages are assembled from small
 * helpers that insert their arguments as HTML, so values from records or requests are escaped with
 * HtmlEscape before they reach them.
 */
#include "server/web/uwebpages.h"

#include "components/Zeph_strings.h"
#include "server/ulog.h"
#include "server/ustatistics.h"
#include "server/web/uwebhtml.h"

namespace {

// Separates rows in the page source only; HTML treats it as white space.
const QString Crlf = QStringLiteral("\r\n");
const QString PageEnd = QStringLiteral("</body></html>");
// A plain link to the root carries no fields, so WebPageFor answers it with the main page.
const QString Back = QStringLiteral("<br><a href=\"/\">Back</a><br>");

// Ties a form field and its label to one flag of TFtpAllos by pointer to member, so one table both
// draws the boxes (BoxRows) and reads them back (WebRequestMember, WebModifyMember).
struct CheckBox {
    const char* field;
    const char* text;
    bool TFtpAllos::*allow;
};

// The boxes of the member page and the add form, in the order they are shown.
const CheckBox Boxes[] = {
    {"allowdownload", "Allow download", &TFtpAllos::download},
    {"allowupload", "Allow upload", &TFtpAllos::upload},
    {"allowrename", "Allow rename", &TFtpAllos::rename},
    {"allowdeletefile", "Allow delete files", &TFtpAllos::deletefile},
    {"allowchangedir", "Allow change directories", &TFtpAllos::changedirectory},
    {"allowcreatedir", "Allow create directories", &TFtpAllos::makedirectory},
    {"allowdeletedir", "Allow delete directories", &TFtpAllos::deletedirectory},
};

// Escapes nothing itself: ModifyFailed and the member page escape the name first, while the log
// lines hand it to LogText as it is.
QString Quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The text is inserted as HTML, so callers escape any value inside it; the trailing break puts
// each message on its own line.
QString Blue(const QString& text) {
    return QStringLiteral("<font color=#0000ff>") + text + QStringLiteral("</font><br>");
}

// Same as Blue: the caller escapes the text; consecutive messages stack line by line.
QString Red(const QString& text) {
    return QStringLiteral("<font color=#ff0000>") + text + QStringLiteral("</font><br>");
}

// Page head of every page but the login page and the session error.
QString Head(const QString& title, const QString& breakAfter = {}) {
    // The title is escaped; breakAfter is inserted as is on both sides of the rule, and
    // WebMemberPage passes Crlf there.
    return QStringLiteral("<html><head><META HTTP-EQUIV=\"CACHE-CONTROL\" CONTENT=\"NO-CACHE\">"
                          "</head><body bgcolor=#ffffff><b>") +
           HtmlEscape(title) + QStringLiteral("</b><br>") + breakAfter + QStringLiteral("<hr>") +
           breakAfter;
}

// Every form carries the session's form token, so its post can pass the check behind r.mayChange;
// the token is escaped like any attribute value.
QString TokenField(const TWebRequest& r) {
    return QStringLiteral("<input type=hidden name=\"token\" value=\"") + HtmlEscape(r.token) +
           QStringLiteral("\">");
}

// Only the value is escaped; type and name are inserted as is, and every caller passes fixed
// literals for them. Example: value a"b is written as value="a&quot;b".
QString Input(const QString& type, const QString& name, const QString& value = {}) {
    return QStringLiteral("<input type=") + type + QStringLiteral(" name=\"") + name +
           QStringLiteral("\" size=40 value=\"") + HtmlEscape(value) + QStringLiteral("\">");
}

// A ticked box posts field=1 and an unticked one posts nothing, which Checked reads as false.
QString Box(const CheckBox& box, bool checked) {
    return QStringLiteral("<input type=checkbox name=\"") + QLatin1String(box.field) +
           QStringLiteral("\" value=\"1\"") + (checked ? QStringLiteral(" CHECKED") : QString()) +
           QLatin1Char('>') + QLatin1String(box.text);
}

// A grey form row: label cell of 20 % and the control.
QString Row(const QString& label, const QString& control) {
    // Label and control go in as HTML; the callers pass fixed text or markup built by the helpers
    // above.
    return QStringLiteral("<tr><td width=20% bgcolor=#dddddd>") + label +
           QStringLiteral("</td><td bgcolor=#dddddd>") + control + QStringLiteral("</td></tr>") +
           Crlf;
}

// Only the first of the seven rows carries the "Options" label; the rest have empty label cells so
// the boxes line up under it.
QString BoxRows(const TFtpAllos& allos) {
    QString rows;
    bool first = true;
    for (const CheckBox& box : Boxes) {
        rows += Row(first ? QStringLiteral("Options") : QString(), Box(box, allos.*box.allow));
        first = false;
    }
    return rows;
}

// The button text is inserted unescaped; every caller passes a fixed literal.
QString Submit(const QString& text) {
    return QStringLiteral("<input type=submit value=\"") + text + QStringLiteral("\">");
}

// Anyone can make the pages write their lines again and again; they never push out others.
void Log(const TWebRequest& r, const QString& text) {
    // No separator is added between address and text, so callers begin the text with ", " or "> ",
    // as in "HTTP> " + address + ", name - main page".
    AddRepeatableToServerLog(QStringLiteral("HTTP> ") + LogText(r.address) + LogText(text));
}

// Four rows from the run counters; byte counts go through FormatByteSize, and nothing here comes
// from a request.
QString StatisticsBlock() {
    // Label cell of a quarter width, value in blue on grey.
    const auto row = [](const QString& label, const QString& value) {
        return QStringLiteral("<tr><td width=25%>") + label +
               QStringLiteral("</td><td bgcolor=#dddddd><font color=#0000ff>") + value +
               QStringLiteral("</font></td></tr>");
    };
    return Blue(QStringLiteral("Server Statistics:")) + QStringLiteral("<table width=100%>") +
           row(QStringLiteral("Connections"), QString::number(GetRunConnections())) +
           row(QStringLiteral("Sessions"), QString::number(GetRunSessions())) +
           row(QStringLiteral("Downloaded"), FormatByteSize(GetRunDownloaded())) +
           row(QStringLiteral("Uploaded"), FormatByteSize(GetRunUploaded())) +
           QStringLiteral("</table>");
}

// A small form that posts one member name under the given field.
QString MemberButton(const TWebRequest& r, const QString& field, const QString& name,
                     const QString& button) {
    // Each button is a form of its own posting the token and field=name; the name is escaped in
    // the attribute, so the browser posts it back as stored and WebPageFor routes it by the field.
    return QStringLiteral("<td bgcolor=#dddddd><form method=post>") + TokenField(r) +
           QStringLiteral("<input type=hidden name=\"") + field + QStringLiteral("\" value=\"") +
           HtmlEscape(name) + QStringLiteral("\">") + Submit(button) +
           QStringLiteral("</form></td>");
}

QString MemberListBlock(const TWebRequest& r) {
    QString out = Blue(QStringLiteral("Members list:")) + QStringLiteral("<table width=100%>");
    // The cells come from the records themselves: a name that holds the lines' separator (from a
    // file written elsewhere) still fills one cell, and its buttons name that member.
    for (const QStringList& columns : MemberColumns(true)) {
        // value(0) gives an empty name for a record without columns, which leaves the row without
        // buttons.
        const QString user = columns.value(0);
        out += QStringLiteral("<tr>");
        // Always seven cells: value(cell, "-") fills missing columns with a dash, and columns past
        // the seventh are not shown.
        for (int cell = 0; cell < 7; ++cell) {
            // The password column stays empty: no password is ever written into a page.
            out += cell == 1 ? QStringLiteral("<td bgcolor=#ffffff></td>")
                             : QStringLiteral("<td bgcolor=#dddddd>") +
                                   HtmlEscape(columns.value(cell, QStringLiteral("-"))) +
                                   QStringLiteral("</td>");
        }
        // A nameless row gets one empty cell in place of the two button cells.
        if (!user.isEmpty())
            out += MemberButton(r, QStringLiteral("viewmember"), user, QStringLiteral("View")) +
                   MemberButton(r, QStringLiteral("deletemember"), user, QStringLiteral("Delete"));
        else
            out += QStringLiteral("<td bgcolor=#dddddd></td>");
        out += QStringLiteral("</tr>") + Crlf;
    }
    // Closes the table opened with the heading.
    return out + QStringLiteral("</table>");
}

QString AddMemberBlock(const TWebRequest& r) {
    // The loop ticks every box of Boxes, so the add form opens with all rights allowed.
    TFtpAllos all;
    for (const CheckBox& box : Boxes) all.*box.allow = true;
    // The allowbelowhome row sits inside an HTML comment, so the browser neither shows nor posts
    // it and WebRequestMember reads below home as false for a new member.
    return Blue(QStringLiteral("Add new member:")) + QStringLiteral("<table width=100%>") +
           QStringLiteral("<form name=\"addnewclientform\" method=post>") + TokenField(r) +
           Row(QStringLiteral("Username"), Input(QStringLiteral("text"), "addnewmember")) +
           Row(QStringLiteral("Password"), Input(QStringLiteral("password"), "pass")) +
           Row(QStringLiteral("Home Directory"), Input(QStringLiteral("text"), "home")) +
           BoxRows(all) + QStringLiteral("<!--") +
           Row(QString(), QStringLiteral("<input type=checkbox name=\"allowbelowhome\" value=\"1\" "
                                         "CHECKED>Allow go below home")) +
           QStringLiteral("-->") +
           Row(QStringLiteral("Virtual Directories"), Input(QStringLiteral("text"), "virtualdir")) +
           Row(QStringLiteral("File Control"), Input(QStringLiteral("text"), "filecontrol")) +
           Row(QString(), Submit(QStringLiteral("Add new member"))) +
           QStringLiteral("</form></table>");
}

// The name is escaped, then quoted; WebModifyMember and both refusal paths in WebPageFor use it,
// so a refused and a failed change read alike.
QString ModifyFailed(const QString& name) {
    return Red(QStringLiteral("Failed to modify ftp member ") + Quoted(HtmlEscape(name)));
}

// Escaped but unquoted, unlike ModifyFailed; shared by WebDeleteMember and WebPageFor's refusals.
QString DeleteFailed(const QString& name) {
    return Red(QStringLiteral("Failed to delete Ftp member ") + HtmlEscape(name) +
               QLatin1Char('.'));
}

// Any non-empty value counts as ticked; the boxes post "1" and an absent field reads false.
bool Checked(const TWebRequest& r, const char* field) {
    return !r.Param(QLatin1String(field)).isEmpty();
}

} // namespace

// The pages' own forms post the name under addnewmember or modifymember, not user: WebAddMember
// replaces m.user, and the other callers use it only in log lines.
TFtpUserData WebRequestMember(const TWebRequest& r) {
    TFtpUserData m;
    m.user = r.Param(QStringLiteral("user"));
    m.pass = r.Param(QStringLiteral("pass"));
    m.home = r.Param(QStringLiteral("home"));
    // A box absent from the request is read as false, so a post lacking a box clears that right.
    for (const CheckBox& box : Boxes) m.HomeAllos.*box.allow = Checked(r, box.field);
    // No form shown here posts allowbelowhome, so this is false unless a request carries it.
    m.HomeAllos.belowhome = Checked(r, "allowbelowhome");
    m.virtualdir = r.Param(QStringLiteral("virtualdir"));
    m.filecontrol = r.Param(QStringLiteral("filecontrol"));
    return m;
}

// Built without Head; the title is escaped as everywhere else.
QString WebSessionErrorPage(const QString& title) {
    return QStringLiteral("<html><body><b>") + HtmlEscape(title) +
           QStringLiteral("</b><br>Error: Failed to create session</body></html>");
}

QString WebUnknownHostPage() {
    return QStringLiteral("<html><body>This server is not known under that name: open it by its "
                          "address.</body></html>");
}

// The page only tells of the clearing; it sets nothing itself.
QString WebRequestTooLargePage() {
    return QStringLiteral("<html><body>The request was too large for this server. Its cookies have "
                          "been cleared: load the page again.</body></html>");
}

// Logs each time it is shown. The failure line comes from loginFailed, the wait line only when
// loginWait is above zero, in whole seconds.
QString WebLoginPage(const TWebRequest& r) {
    Log(r, QStringLiteral("> login"));
    return QStringLiteral("<html><body bgcolor=#ffffff><b>") + HtmlEscape(r.title) +
           QStringLiteral("</b><br><hr>") + Blue(QStringLiteral("Login")) +
           (r.loginFailed ? Red(QStringLiteral("Login incorrect.")) : QString()) +
           (r.loginWait > 0 ? Red(QStringLiteral("This user name is waiting after failed "
                                                 "logins: try again in ") +
                                  QString::number(r.loginWait) + QStringLiteral(" seconds."))
                            : QString()) +
           QStringLiteral("<table width=100%><form name=\"ftpserverloginform\" method=post>") +
           TokenField(r) +
           QStringLiteral("<tr><td>Username</td><td><input type=text name=\"username\" "
                          "size=40></td></tr>") +
           QStringLiteral("<tr><td>Password</td><td><input type=password name=\"password\" "
                          "size=40></td></tr>") +
           QStringLiteral("<tr><td></td><td>") + Submit(QStringLiteral("Try to login")) +
           QStringLiteral("</td></tr></form></table>") + PageEnd;
}

// Logs a line, then shows statistics, the member list and the add form separated by rules.
QString WebMainPage(const TWebRequest& r) {
    const TFtpUserData m = WebRequestMember(r);
    Log(r, QStringLiteral(", ") + m.user + QStringLiteral(" - main page"));
    return Head(r.title) + StatisticsBlock() + QStringLiteral("<hr>") + MemberListBlock(r) +
           QStringLiteral("<hr>") + AddMemberBlock(r) + PageEnd;
}

// The member is copied out under the lock and the page is built after it is released; found needs
// both a valid index and a successful GetMember.
QString WebMemberPage(const TWebRequest& r) {
    const TFtpUserData req = WebRequestMember(r);
    const QString name = r.Param(QStringLiteral("viewmember"));
    Log(r, QStringLiteral(", ") + req.user + QStringLiteral(" - view member ") + Quoted(name));
    QString page = Head(r.title, Crlf) + Blue(QStringLiteral("Member data:")) + Crlf;
    TFtpUserData m;
    bool found = false;
    {
        // Lookup and copy under one lock, so the index still names the same member when it is
        // read.
        UsersLock lock;
        const int i = FindMemberByName(name);
        found = i >= 0 && GetMember(i, m);
    }
    if (!found)
        return page +
               Red(QStringLiteral("Failed to locate member ") + HtmlEscape(name) +
                   QLatin1Char('.')) +
               Back + PageEnd;
    // The password input is left empty, so no stored password reaches the page; the Username field
    // posts as modifymember, the name WebModifyMember looks up.
    return page + QStringLiteral("<table width=1005><form name=\"modifyclientform\" method=post>") +
           TokenField(r) +
           Row(QStringLiteral("Username"), Input(QStringLiteral("text"), "modifymember", m.user)) +
           Row(QStringLiteral("Password"), Input(QStringLiteral("password"), "pass")) +
           Row(QStringLiteral("Home Directory"), Input(QStringLiteral("text"), "home", m.home)) +
           BoxRows(m.HomeAllos) +
           Row(QStringLiteral("Virtual Directories"),
               Input(QStringLiteral("text"), "virtualdir", m.virtualdir)) +
           Row(QStringLiteral("File Control"),
               Input(QStringLiteral("text"), "filecontrol", m.filecontrol)) +
           Row(QString(), Submit(QStringLiteral("Modify member"))) +
           QStringLiteral("</form></table><a href=\"/\">Back</a>") + PageEnd;
}

// The name comes from addnewmember; the text check runs first, AddMember only when it refuses
// nothing, and the log line is written only on success.
QString WebAddMember(const TWebRequest& r) {
    TFtpUserData m = WebRequestMember(r);
    m.user = r.Param(QStringLiteral("addnewmember"));
    QString page = Head(r.title);
    const QString refusal = MemberColumnTextRefusal(m, TMemberEdit::Add);
    if (!refusal.isEmpty()) {
        // The refusal text is escaped before it goes in red.
        page += Red(QStringLiteral("Failed to add new ftp member")) + Red(HtmlEscape(refusal));
    } else if (AddMember(m)) {
        page +=
            Blue(QStringLiteral("New ftp member added (") + HtmlEscape(m.user) + QLatin1Char(')'));
        Log(r, QStringLiteral(", ") + m.user + QStringLiteral(" - add member ") + Quoted(m.user));
    } else {
        page += Red(QStringLiteral("Failed to add new ftp member"));
    }
    return page + Back + PageEnd;
}

// Finds, reads, merges and writes under one lock, so the index i still names the same member at
// SetMember.
QString WebModifyMember(const TWebRequest& r) {
    const TFtpUserData req = WebRequestMember(r);
    const QString name = r.Param(QStringLiteral("modifymember"));
    const QString failed = ModifyFailed(name);
    QString page = Head(r.title);
    bool done = false;
    QString refusal;
    {
        UsersLock lock;
        const int i = FindMemberByName(name);
        TFtpUserData m;
        if (i >= 0 && GetMember(i, m)) {
            // Logged only when the member is found.
            Log(r, QStringLiteral(", ") + req.user + QStringLiteral(" - modify member ") +
                       Quoted(name));
            // Only what the member page's form carries is replaced; below home, the virtual-tree
            // rights, speed limits, quota and command right stay as stored. Text fields missing
            // from the request stay too. An empty password keeps the stored one.
            m.user = name;
            m.pass = req.pass;
            // Has rather than Param: a field posted empty clears the stored value, a field absent
            // keeps it.
            if (r.Has(QStringLiteral("home"))) m.home = req.home;
            if (r.Has(QStringLiteral("virtualdir"))) m.virtualdir = req.virtualdir;
            if (r.Has(QStringLiteral("filecontrol"))) m.filecontrol = req.filecontrol;
            // Boxes are replaced whatever the request holds, since an unticked box posts nothing.
            for (const CheckBox& box : Boxes) m.HomeAllos.*box.allow = req.HomeAllos.*box.allow;
            // Checked on the merged record, so stored values that were kept are checked too; done
            // needs no refusal and a successful SetMember.
            refusal = MemberColumnTextRefusal(m);
            done = refusal.isEmpty() && SetMember(i, m);
        }
    }
    // A refusal wins over the plain failure; an unknown name or a failed SetMember gives the
    // failure text alone.
    if (!refusal.isEmpty())
        page += failed + Red(HtmlEscape(refusal));
    else if (done)
        page += Blue(QStringLiteral("Ftp member ") + Quoted(HtmlEscape(name)) +
                     QStringLiteral(" modified succesfully."));
    else
        page += failed;
    return page + Back + PageEnd;
}

// Writes no log line; lookup and delete share one lock so the index cannot name another member by
// then.
QString WebDeleteMember(const TWebRequest& r) {
    const QString name = r.Param(QStringLiteral("deletemember"));
    bool done = false;
    {
        UsersLock lock;
        const int i = FindMemberByName(name);
        done = i >= 0 && DeleteMember(i);
    }
    return Head(r.title) +
           (done ? Blue(QStringLiteral("Ftp member ") + HtmlEscape(name) +
                        QStringLiteral(" deleted."))
                 : DeleteFailed(name)) +
           Back + PageEnd;
}

// The first field with a value wins, in the order add, modify, view, delete; a post with both
// viewmember and deletemember shows the member page only.
QString WebPageFor(const TWebRequest& r) {
    // An empty field counts as absent, so a form submitted with a blank name falls through to
    // later checks.
    const auto given = [&](const char* field) { return !r.Param(QLatin1String(field)).isEmpty(); };
    if (r.formTooLarge) {
        // The rest of the form was never read, so nothing it asked for is done; a change it
        // asked for gets that change's failure text rather than a silent main page.
        const auto failed = [&](const QString& text) {
            return Head(r.title) + text + Back + PageEnd;
        };
        if (given("addnewmember"))
            return failed(Red(QStringLiteral("Failed to add new ftp member")));
        if (given("modifymember"))
            return failed(ModifyFailed(r.Param(QStringLiteral("modifymember"))));
        // Viewing changes nothing, so a too-large form still gets the member page.
        if (given("viewmember")) return WebMemberPage(r);
        if (given("deletemember"))
            return failed(DeleteFailed(r.Param(QStringLiteral("deletemember"))));
        return WebMainPage(r);
    }
    // SECURITY: a change needs a POST carrying the session's form token; anything else that
    // asks for one (a link, a foreign page, a form left open past its session) changes nothing
    // and gets that change's failure text.
    const auto refused = [&](const QString& text) { return Head(r.title) + text + Back + PageEnd; };
    if (given("addnewmember"))
        return r.mayChange ? WebAddMember(r)
                           : refused(Red(QStringLiteral("Failed to add new ftp member")));
    if (given("modifymember"))
        return r.mayChange ? WebModifyMember(r)
                           : refused(ModifyFailed(r.Param(QStringLiteral("modifymember"))));
    if (given("viewmember")) return WebMemberPage(r);
    if (given("deletemember"))
        return r.mayChange ? WebDeleteMember(r)
                           : refused(DeleteFailed(r.Param(QStringLiteral("deletemember"))));
    // No field asked for anything: the main page.
    return WebMainPage(r);
}
