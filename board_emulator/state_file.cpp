/*
 * Loads and saves a board's settings as key=value text. Loading reads the whole file under a size
 * limit, sorts the lines into one slot per key, and checks the values before handing anything to
 * the caller. Saving writes a temporary file beside the target and renames it over the old one
 * once its content has been flushed.
 */
#include "state_file.h"

#include "net_parse.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace
{

constexpr size_t MaxStateSize = 4096;

std::string ErrorText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// write may take just part of the text or be interrupted by a signal, so it is repeated from the
// first unwritten byte.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", the folder the name is relative to.
std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

StateLoad LoadNetworkState(const std::string& path, StoredState* stored, std::string* problem)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Absence has its own result, so that a first start can be told from a file that exists
        // but cannot be read.
        if (errno == ENOENT)
            return StateLoad::Missing;
        *problem = ErrorText("cannot read", errno);
        return StateLoad::Corrupt;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *problem = ErrorText("cannot read", errno);
            close(fd);
            return StateLoad::Corrupt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked after each block, so even a huge or endless file puts no more than one 512-byte
        // buffer beyond the limit into memory.
        if (text.size() > MaxStateSize) {
            *problem = "file too large";
            close(fd);
            return StateLoad::Corrupt;
        }
    }
    close(fd);

    constexpr int KeyCount = 5;
    std::string values[KeyCount];
    bool seen[KeyCount] = {false, false, false, false, false};
    const char* keys[KeyCount] = {"ip", "mask", "gateway", "mac", "lock"};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // edited on Windows
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        int key = -1;
        // The whole text before the equals sign must match, so "ip =" with a space is unknown. A
        // line without an equals sign skips the loop and leaves key at -1.
        for (int k = 0; k < KeyCount && equals != std::string::npos; ++k)
            if (line.compare(0, equals, keys[k]) == 0)
                key = k;
        // A second line for the same key is refused rather than letting either value win.
        if (key < 0 || seen[key]) {
            *problem = "unexpected line " + std::to_string(number);
            return StateLoad::Corrupt;
        }
        seen[key] = true;
        values[key] = line.substr(equals + 1);
    }
    if (!seen[0] || !seen[1] || !seen[2]) {
        *problem = "ip, mask or gateway missing";
        return StateLoad::Corrupt;
    }
    // Filled in aside and copied at the end, so *stored is unchanged unless the result is Loaded.
    StoredState loaded;
    if (vcn_parse_network(values[0].c_str(), values[1].c_str(), values[2].c_str(),
                          &loaded.network.ip, &loaded.network.mask, &loaded.network.gateway) != 0) {
        *problem = "settings are not valid";
        return StateLoad::Corrupt;
    }
    loaded.hasMac = seen[3];
    if (loaded.hasMac && !ParseMac(values[3].c_str(), &loaded.mac)) {
        *problem = "mac is not valid";
        return StateLoad::Corrupt;
    }
    if (seen[4] && values[4] != "on" && values[4] != "off") {
        *problem = "lock is neither on nor off";
        return StateLoad::Corrupt;
    }
    // Without a lock line the value is still empty, which reads as off.
    loaded.lockOn = values[4] == "on";
    *stored = loaded;
    return StateLoad::Loaded;
}

bool SaveNetworkState(const std::string& path, const NetworkSettings& settings,
                      const MacAddress& mac, bool lockOn, std::string* problem)
{
    // Fifteen characters for the longest dotted address plus the terminator.
    char ip[16], mask[16], gateway[16];
    vcn_format_ipv4(settings.ip, ip, sizeof ip);
    vcn_format_ipv4(settings.mask, mask, sizeof mask);
    vcn_format_ipv4(settings.gateway, gateway, sizeof gateway);
    std::string text = std::string("# board-emulator network settings\nip=") + ip +
                       "\nmask=" + mask + "\ngateway=" + gateway + "\nmac=" + FormatMac(mac) +
                       "\nlock=" + (lockOn ? "on" : "off") + "\n";

    // In the same folder, hence on the same file system, as rename cannot cross to another.
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *problem = ErrorText("cannot create temporary file", errno);
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name on
    // incomplete content.
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    // Saved at once, since close may overwrite errno. A close error counts only when everything
    // before it worked, so the first failure is the one reported.
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // Still true here means that rename was the step that failed, so its errno is the one to
        // report.
        if (written)
            error = errno;
        unlink(temporary.c_str());
        *problem = ErrorText("cannot write state file", error);
        return false;
    }
    // The rename itself must reach the disk too.
    int folder = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}
