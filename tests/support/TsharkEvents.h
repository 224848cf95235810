// The USB events of a pcap file as tshark decodes them: what a reader that
// is not ours makes of the files we write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

struct TsharkEvent {
    std::string time;  // seconds since the epoch, as tshark prints them
    std::string usec;  // the header's own microseconds
    uint64_t urbId = 0;
    char type = 0;  // 'S' or 'C'
    int transferType = 0;  // 1 interrupt, 2 control, 3 bulk
    int endpoint = 0;      // 0x80 for IN
    int device = 0;
    int bus = 0;
    int status = 0;
    uint32_t urbLength = 0;
    uint32_t dataLength = 0;
    std::string data;  // hex, lower case, no separators
};

// tshark's rows of tab-separated fields for `fields` (its -Y and -e options),
// each padded to `width` fields; a row of fewer than `least` goes to `error`.
inline std::vector<std::vector<std::string>> TsharkRows(const std::string &tshark, const std::string &path,
                                                        const std::string &fields, size_t least, size_t width,
                                                        std::string &error)
{
    const std::string command = tshark + " -r '" + path + "' -T fields -E separator=/t " + fields + " 2>&1";
    std::vector<std::vector<std::string>> rows;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot start tshark";
        return rows;
    }
    std::string output;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Running as user", 0) == 0)
            continue;
        std::vector<std::string> f;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');)
            f.push_back(field);
        if (f.size() < least) {
            error += line + "\n";
            continue;
        }
        f.resize(width);
        rows.push_back(std::move(f));
    }
    if (status != 0)
        error += "tshark exit status " + std::to_string(status);
    return rows;
}

// Empty when tshark fails or finds nothing; `error` then says why.
inline std::vector<TsharkEvent> ReadWithTshark(const std::string &tshark, const std::string &path,
                                               std::string &error)
{
    std::vector<TsharkEvent> events;
    for (const std::vector<std::string> &f :
         TsharkRows(tshark, path,
                    "-e frame.time_epoch -e usb.urb_ts_usec -e usb.urb_id -e usb.urb_type -e usb.transfer_type"
                    " -e usb.endpoint_address -e usb.device_address -e usb.bus_id -e usb.urb_status -e usb.urb_len"
                    " -e usb.data_len -e usb.capdata",
                    11, 12, error)) {
        TsharkEvent e;
        e.time = f[0];
        e.usec = f[1];
        e.urbId = std::stoull(f[2], nullptr, 16);
        e.type = f[3].size() > 1 ? f[3][1] : 0;  // printed as 'S'
        e.transferType = std::stoi(f[4], nullptr, 16);
        e.endpoint = std::stoi(f[5], nullptr, 16);
        e.device = std::stoi(f[6]);
        e.bus = std::stoi(f[7]);
        e.status = std::stoi(f[8]);
        e.urbLength = static_cast<uint32_t>(std::stoul(f[9]));
        e.dataLength = static_cast<uint32_t>(std::stoul(f[10]));
        e.data = f[11];
        events.push_back(e);
    }
    return events;
}

// The control transfers' submits of a pcap file, as tshark decodes their
// setup packets (`-Y usb.setup.bRequest`).
struct TsharkSetup {
    int transferType = 0;  // 2 control
    int endpoint = 0;
    int requestType = 0;
    int request = 0;
    std::string value;   // as tshark prints it: empty where it names the fields instead
    std::string index;
    uint32_t length = 0;
    std::string data;  // an OUT data stage, hex
};

inline std::vector<TsharkSetup> ReadSetupsWithTshark(const std::string &tshark, const std::string &path,
                                                     std::string &error)
{
    std::vector<TsharkSetup> setups;
    for (const std::vector<std::string> &f :
         TsharkRows(tshark, path,
                    "-Y usb.setup.bRequest -e usb.transfer_type -e usb.endpoint_address -e usb.bmRequestType"
                    " -e usb.setup.bRequest -e usb.setup.wValue -e usb.setup.wIndex -e usb.setup.wLength"
                    " -e usb.data_fragment",
                    7, 8, error)) {
        TsharkSetup s;
        s.transferType = std::stoi(f[0], nullptr, 16);
        s.endpoint = std::stoi(f[1], nullptr, 16);
        s.requestType = std::stoi(f[2], nullptr, 16);
        s.request = std::stoi(f[3]);
        s.value = f[4];
        s.index = f[5];
        s.length = static_cast<uint32_t>(std::stoul(f[6]));
        s.data = f[7];
        setups.push_back(s);
    }
    return setups;
}

inline std::string HexOf(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
