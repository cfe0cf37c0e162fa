/*
 * Builds a throwaway configuration tree, starts cupsd on it as a child process and polls its port
 * until a connection succeeds. The constructor does all of this in order: directories,
 * configuration files, spawn, wait. It throws nothing of its own but leaves a reason in failure_,
 * so callers check that first. pid_ is the state the other methods share: above zero it names a
 * child not yet reaped, and -1 makes freeze, kill and the destructor's signals do nothing.
 */
#include "cups_server.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback.h"

extern char** environ;

namespace cupstest {
namespace {

constexpr int kStartTimeoutMs = 15000;

// The temporary stream closes at the end of the statement, so the text is out of the process
// before cupsd is spawned to read it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

bool CupsServer::installed() { return access(kCupsd, X_OK) == 0; }

CupsServer::CupsServer(const std::vector<RawQueue>& queues) {
    char tmpl[] = "/tmp/tlx-cups-XXXXXX";
    if (!mkdtemp(tmpl)) {
        failure_ = "cannot make a directory for cupsd";
        return;
    }
    // Set only once mkdtemp has succeeded: the destructor removes whatever dir_ names and skips an
    // empty one.
    dir_ = tmpl;
    // Run as root, cupsd starts its backends as the user lp, which must
    // reach the spool directory below.
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"conf", "spool", "cache", "state", "log"})
        mkdir((dir_ + "/" + sub).c_str(), 0755);
    const unsigned short port = loopback::unusedPort();
    server_ = "127.0.0.1:" + std::to_string(port);

    // One Location block for each queue that asks for a sign-in; its path is narrower than the "/"
    // block below, which lets everyone in.
    std::string signIns;
    for (const RawQueue& q : queues) {
        if (q.signIn)
            signIns += "<Location /printers/" + q.name +
                       ">\n  AuthType Basic\n  Require valid-user\n</Location>\n";
    }
    writeFile(dir_ + "/conf/cupsd.conf",
              "Listen " + server_ +
                  "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" + signIns +
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    std::string files = "ServerRoot " + dir_ + "/conf\nRequestRoot " + dir_ + "/spool\nTempDir " +
                        dir_ + "/spool\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ +
                        "/state\nErrorLog " + dir_ + "/log/error_log\nAccessLog " + dir_ +
                        "/log/access_log\nPageLog " + dir_ + "/log/page_log\nSandboxing Relaxed\n";
    if (geteuid() != 0) {
        // A scheduler run by a user runs its backends as that user.
        const passwd* user = getpwuid(geteuid());
        const group* grp = getgrgid(getegid());
        if (user) files += std::string("User ") + user->pw_name + "\n";
        if (grp) files += std::string("Group ") + grp->gr_name + "\n";
    }
    writeFile(dir_ + "/conf/cups-files.conf", files);
    std::string printers;
    // RawQueue("q", uri) with the defaults gives State Idle and Accepting Yes, with no
    // StateMessage or MakeModel line.
    for (const RawQueue& q : queues) {
        printers += "<Printer " + q.name + ">\nDeviceURI " + q.deviceUri + "\nState " +
                    (q.stopped ? "Stopped" : "Idle") + "\n" +
                    (q.stateMessage.empty() ? "" : "StateMessage " + q.stateMessage + "\n") +
                    (q.model.empty() ? "" : "MakeModel " + q.model + "\n") +
                    "Accepting " + (q.accepting ? "Yes" : "No") + "\nShared No\n</Printer>\n";
    }
    writeFile(dir_ + "/conf/printers.conf", printers);
    mkdir((dir_ + "/conf/ppd").c_str(), 0755);
    for (const RawQueue& q : queues) {
        // A raw queue gets no PPD. For the others the file name must match the queue name, as that
        // is how the scheduler pairs them.
        if (q.model.empty()) continue;
        writeFile(dir_ + "/conf/ppd/" + q.name + ".ppd",
                  "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                  "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
                  "*PCFileName: \"TLXQUEUE.PPD\"\n*Manufacturer: \"Tilloro\"\n"
                  "*Product: \"(Tilloro)\"\n*ModelName: \"" + q.model + "\"\n"
                  "*ShortNickName: \"Tilloro\"\n*NickName: \"" + q.model + "\"\n"
                  "*PSVersion: \"(3010.000) 0\"\n*ColorDevice: False\n"
                  "*DefaultColorSpace: Gray\n*cupsFilter2: \"image/pwg-raster image/pwg-raster 0 -\"\n"
                  "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
                  "*PageSize A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
                  "*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
                  "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n");
    }

    const std::string conf = dir_ + "/conf/cupsd.conf";
    const std::string filesConf = dir_ + "/conf/cups-files.conf";
    // argv points into conf and filesConf, so both must outlive the spawn. With -f cupsd stays in
    // the foreground, which keeps the spawned pid the scheduler's own for the signals and waitpid.
    char* argv[] = {const_cast<char*>(kCupsd), const_cast<char*>("-f"),
                    const_cast<char*>("-c"), const_cast<char*>(conf.c_str()),
                    const_cast<char*>("-s"), const_cast<char*>(filesConf.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, kCupsd, nullptr, nullptr, argv, environ) != 0) {
        failure_ = "cannot start cupsd";
        return;
    }
    pid_ = pid;
    // Set after the spawn, so cupsd itself does not inherit it.
    setenv("CUPS_SERVER", server_.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kStartTimeoutMs)) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Once it returns the pid the child is reaped, and
        // pid_ must be cleared lest a later signal reach a process that reused the number.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "cupsd stopped at once: " + errorLog();
            return;
        }
        loopback::Socket s = loopback::startConnect(port);
        const bool up = loopback::connectedWithin(s, 200);
        loopback::close(s);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child still runs here, so pid_ stays set for the destructor to end it.
    failure_ = "cupsd did not listen on " + server_ + " in time: " + errorLog();
}

CupsServer::~CupsServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);  // a frozen scheduler must see the SIGTERM
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Wait for the exit before removing the directory, which the scheduler writes to while it
        // runs.
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// The stopped process keeps its listening socket, so clients may still connect but get no answer.
void CupsServer::freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void CupsServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Already reaped, so a second kill() or the destructor must not signal or wait again.
    pid_ = -1;
}

// Gives an empty string when the log does not exist yet.
std::string CupsServer::errorLog() const {
    std::ifstream in(dir_ + "/log/error_log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace cupstest
