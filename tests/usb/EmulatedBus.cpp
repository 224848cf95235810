/*
 * Emulates USB devices beneath libusb by answering usbdevfs ioctls through umockdev. Plug picks an
 * address, attaches a Loopback as the handler of its device node and announces it with a uevent;
 * Unplug fails what is pending before it announces the removal. Inside a Loopback, Submit either
 * finishes a transfer at once or parks it in a queue, and later data, a test's call, a cancel or a
 * disconnect moves it to reapable_, from which Reap hands it back to the client. Test calls,
 * umockdev's callbacks and the answering thread share that state, so they work under one lock.
 * Data written to an endpoint comes back on the IN side of the same number.
 */
#include "EmulatedBus.h"

#include "zq645_usb.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <utility>

namespace {

// Endpoint numbers are four bits. Arrays of this size are indexed by address & 0xF, so 0x81 and
// 0x01 share a slot.
constexpr int kEndpointCount = 16;

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Low byte first, the order of USB descriptor fields: 0x1234 becomes 34 12.
void PutWord(std::vector<uint8_t> &bytes, uint16_t value)
{
    bytes.push_back(uint8_t(value & 0xFF));
    bytes.push_back(uint8_t(value >> 8));
}

// UTF-8 to the UTF-16LE a string descriptor carries.
std::vector<uint8_t> Utf16(const std::string &text)
{
    std::vector<uint8_t> units;
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        // The lead byte tells how many continuation bytes follow, and the shifted mask keeps its
        // payload bits. For E2 82 AC that is two: 0x2, then 0x82, then 0x20AC, stored as AC 20.
        // Text that ends inside a sequence ends the loop without reading past it.
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        uint32_t c = extra ? lead & (0x3F >> extra) : lead;
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = c << 6 | (uint8_t(text[i + k]) & 0x3F);
        i += size_t(extra) + 1;
        // Beyond 16 bits a surrogate pair is needed. U+1F600 leaves 0xF600 after the subtraction,
        // giving D83D here and DE00 as the second unit, which is written below.
        if (c >= 0x10000) {
            c -= 0x10000;
            PutWord(units, uint16_t(0xD800 | c >> 10));
            c = 0xDC00 | (c & 0x3FF);
        }
        PutWord(units, uint16_t(c));
    }
    return units;
}

// Builds the device descriptor, 18 bytes, directly followed by the one configuration. Control
// splits the result at that offset, so the order and the length of the first part must stay.
std::vector<uint8_t> Descriptors(const EmulatedDeviceOptions &o)
{
    // Options may bring their own bytes, but only if something follows the device descriptor;
    // otherwise the configuration would be empty.
    if (o.descriptors.size() > 18)
        return o.descriptors;
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
    PutWord(d, o.vendor);
    PutWord(d, o.product);
    // A string index of 0 means the device has no such string. The indexes 1, 2 and 3 must match
    // the strings array in Control.
    d.insert(d.end(), {0x00, 0x01, uint8_t(o.manufacturer.empty() ? 0 : 1), uint8_t(o.productName.empty() ? 0 : 2),
                       uint8_t(o.serial.empty() ? 0 : 3), 1});
    const int numbers = std::clamp(o.endpointNumbers, 1, 8);
    const size_t configAt = d.size();
    // The total length is left at zero here and filled in once the endpoints are added.
    d.insert(d.end(), {9, 2, 0, 0, 1, 1, 0, 0x80, 50});
    d.insert(d.end(), {9, 4, 0, 0, uint8_t(numbers * 2 + int(o.extraEndpoints.size())), o.interfaceClass, 0, 0, 0});
    auto endpoint = [&](uint8_t address, uint8_t type, uint16_t maxPacket, uint8_t interval) {
        d.insert(d.end(), {7, 5, address, type});
        PutWord(d, maxPacket);
        d.push_back(interval);
        // A SuperSpeed companion descriptor follows each endpoint's own; a negative burst leaves
        // it out.
        if (o.companionMaxBurst >= 0) {
            d.insert(d.end(), {6, 0x30, uint8_t(o.companionMaxBurst), 0});
            PutWord(d, 0);
        }
    };
    for (int number = 1; number <= numbers; ++number) {
        const bool interrupt = number == kInterruptEndpoint;
        // Bits 11 and 12 of the packet size hold the extra transactions per microframe: three of
        // 1024 bytes give 1024 | 2 << 11, or 0x1400.
        const uint16_t maxPacket = interrupt ? uint16_t(o.interruptMaxPacket | (o.interruptTransactions - 1) << 11)
                                             : o.bulkMaxPacket;
        for (uint8_t direction : {0x00, 0x80})
            endpoint(uint8_t(direction | number), interrupt ? 3 : 2, maxPacket, interrupt ? 1 : 0);
    }
    for (uint8_t address : o.extraEndpoints)
        endpoint(address, 2, o.bulkMaxPacket, 0);
    // Counts from the configuration header, not from the device descriptor. One endpoint number
    // without extras or companions gives 9 + 9 + 2 * 7 = 32, stored as 20 00.
    const size_t total = d.size() - configAt;
    d[configAt + 2] = uint8_t(total & 0xFF);
    d[configAt + 3] = uint8_t(total >> 8);
    return d;
}

usbdevfs_urb *UrbOf(UMockdevIoctlData *data)
{
    return reinterpret_cast<usbdevfs_urb *>(data->data);
}

}  // namespace

// A loopback device answering usbdevfs requests. Its handler runs on
// umockdev's own thread, so all state sits behind one lock.
class Loopback final : public EmulatedDevice {
public:
    // The signals carry a bare pointer to this object, so it must live as long as umockdev may
    // call the handler.
    Loopback(const EmulatedDeviceOptions &options, int address)
        : options_(options), address_(address), handler_(umockdev_ioctl_base_new())
    {
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Loopback::OnIoctl), this);
        g_signal_connect(handler_, "client-vanished", G_CALLBACK(&Loopback::OnVanished), this);
    }
    ~Loopback()
    {
        {
            // The flag is set under the lock, but the lock is let go before the join: the
            // answering thread must take it again to see the flag, and would otherwise never end.
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            answerDue_.notify_all();
        }
        if (answerer_.joinable())
            answerer_.join();
        g_object_unref(handler_);
        Forget();
    }

    std::string PathName() const override
    {
        char name[64];
        std::snprintf(name, sizeof name, "/dev/bus/usb/%03d/%03d", options_.bus, address_);
        return name;
    }
    // Made from bus and port without the address, so a device plugged into the same port again
    // gets the same path under a new node.
    std::string SysPath() const
    {
        char path[96];
        std::snprintf(path, sizeof path, "/devices/pci0000:00/usb%d/%d-%d", options_.bus, options_.bus,
                      options_.port);
        return path;
    }
    // The device in umockdev's record format: P path, N node, E properties, A attributes, H a
    // binary attribute in hex. The doubled backslash puts a literal \n into an attribute's value,
    // and the real newline after it ends the record line.
    std::string Record() const
    {
        // Drops "/dev/", as N takes the node relative to it: bus/usb/001/002.
        const std::string node = PathName().substr(5);
        std::string r = "P: " + SysPath() + "\n";
        r += "N: " + node + "\n";
        r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
        r += "E: DEVNAME=" + PathName() + "\n";
        r += "E: BUSNUM=" + Three(options_.bus) + "\nE: DEVNUM=" + Three(address_) + "\n";
        r += "A: busnum=" + std::to_string(options_.bus) + "\\n\n";
        r += "A: devnum=" + std::to_string(address_) + "\\n\n";
        r += "A: speed=" + options_.speed + "\\n\nA: bConfigurationValue=1\\n\n";
        r += "H: descriptors=" + Hex(Descriptors(options_)) + "\n";
        return r;
    }
    UMockdevIoctlBase *Handler() const { return handler_; }

    // Each call's bytes end the transfer they land in, even if their size is a multiple of the
    // packet size.
    void Send(int endpoint, const std::vector<uint8_t> &bytes) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        packets_[endpoint & 0xF].push_back({bytes, true});
        Match(endpoint & 0xF);
    }
    void SendOnBus(int endpoint, const std::vector<std::vector<uint8_t>> &packets) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // All packets are queued before matching. They do not end a transfer by themselves, so
        // several can gather in one large transfer, as on a real bus.
        for (const auto &packet : packets)
            packets_[endpoint & 0xF].push_back({packet, false});
        Match(endpoint & 0xF);
    }
    // Makes the endpoint a source that answers IN transfers by itself with packets of `size`
    // bytes; 0 stops it. Latency counts from each transfer's submission. Queued packets go out
    // before produced ones.
    void Produce(int endpoint, int size, std::chrono::microseconds latency) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        produce_[endpoint & 0xF] = size;
        latency_[endpoint & 0xF] = latency;
        // Time passing does not trigger Match, so a latency needs the thread. It is started once
        // and shared with DelayEchoes; it waits for the lock held here before its first look.
        if (latency.count() > 0 && !answerer_.joinable())
            answerer_ = std::thread([this] { AnswerWhenDue(); });
        Match(endpoint & 0xF);
    }
    // Applies to data accepted from now on, because Accept stamps each echo with its due time;
    // echoes already queued keep theirs.
    void DelayEchoes(std::chrono::microseconds latency) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        echoLatency_ = latency;
        if (latency.count() > 0 && !answerer_.joinable())
            answerer_ = std::thread([this] { AnswerWhenDue(); });
    }
    void HoldWrites(bool on) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        holdWrites_ = on;
        // Letting go accepts the held transfers in the order they were submitted, so their echoes
        // come back in that order too.
        while (!on && !heldOut_.empty()) {
            Accept(heldOut_.front());
            heldOut_.pop_front();
        }
    }
    // Used up by the next transfer that succeeds, IN or OUT; failed and cancelled ones do not take
    // it. This lets a test report more bytes than the buffer holds.
    void OverstateNextCompletion(int extraBytes) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        overstate_ = extraBytes;
    }
    // Transfers in flight finish with -ENODEV and later submissions are refused outright. Those
    // already in reapable_ stay there, since the client may still reap after a disconnect.
    void Disconnect() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        gone_ = true;
        for (auto &waiting : waitingIn_) {
            for (UMockdevIoctlData *urb : waiting)
                Failed(urb, -ENODEV);
            waiting.clear();
        }
        for (auto *queue : {&heldOut_, &heldControl_}) {
            for (UMockdevIoctlData *urb : *queue)
                Failed(urb, -ENODEV);
            queue->clear();
        }
    }
    // Completed transfers the client has not reaped yet.
    int Unreaped() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return int(reapable_.size());
    }
    // Takes the full address, so 0x81 halts only the IN side. Pending transfers fail at once, and
    // new ones fail until the halt is cleared by the ioctl or by a control request.
    void Stall(int address) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        halted_.insert(address);
        if (address & 0x80) {
            for (UMockdevIoctlData *data : waitingIn_[address & 0xF])
                Failed(data, -EPIPE);
            waitingIn_[address & 0xF].clear();
            return;
        }
        // heldOut_ mixes all endpoints, unlike waitingIn_, so only the matching transfers are
        // taken out.
        for (auto it = heldOut_.begin(); it != heldOut_.end();) {
            if (UrbOf(*it)->endpoint != address) {
                ++it;
                continue;
            }
            Failed(*it, -EPIPE);
            it = heldOut_.erase(it);
        }
    }
    // Strikes the next IN submission on this endpoint, not one already waiting, and only once. The
    // status goes into the URB unchanged, so it is a negative errno such as -EPIPE.
    void FailNextIn(int endpoint, int urbStatus) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        failNextIn_[endpoint & 0xF] = urbStatus;
    }
    void StallRequest(uint8_t requestType, uint8_t request) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        stalledRequests_.insert({requestType, request});
    }
    // A held control transfer gets no answer: it ends only by a cancel or a disconnect, or is
    // dropped when the client vanishes. Holding is checked before stalling, so a request marked
    // for both stays pending.
    void HoldRequest(uint8_t requestType, uint8_t request) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        heldRequests_.insert({requestType, request});
    }
    int PendingIn() const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Held control reads count as pending here, but the peak value covers only the waiting IN
        // transfers of other endpoints.
        return PendingInLocked() + int(HeldControls(true));
    }
    int PeakPendingIn() const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return peakPendingIn_;
    }
    int PendingOut() const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return int(heldOut_.size() + HeldControls(false));
    }
    std::vector<uint8_t> Received(int endpoint) const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return received_[endpoint & 0xF];
    }
    std::vector<Submitted> InSubmissions() const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return submissions_[1];
    }
    std::vector<Submitted> OutSubmissions() const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return submissions_[0];
    }

private:
    static std::string Three(int n)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", n);
        return text;
    }

    static gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, Loopback *self)
    {
        return self->Handle(client);
    }
    static void OnVanished(UMockdevIoctlBase *, UMockdevIoctlClient *, Loopback *self)
    {
        self->Forget();
    }

    // Bit 7 of the setup packet's first byte gives the direction. Reading it is possible because
    // Submit holds only transfers with at least the 8 setup bytes. The caller must have the lock.
    size_t HeldControls(bool in) const
    {
        return size_t(std::count_if(heldControl_.begin(), heldControl_.end(), [&](UMockdevIoctlData *d) {
            return bool(static_cast<const uint8_t *>(UrbOf(d)->buffer)[0] & 0x80) == in;
        }));
    }

    // Drops the transfers when the client is gone or the device is destroyed. A transfer sits in
    // just one of these queues, and that queue owns one reference to it. Takes the lock itself, so
    // it must not be called with it held. Queued packets, halts and logs stay.
    void Forget()
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &waiting : waitingIn_) {
            for (UMockdevIoctlData *urb : waiting)
                g_object_unref(urb);
            waiting.clear();
        }
        for (auto *queue : {&heldOut_, &heldControl_, &reapable_}) {
            for (UMockdevIoctlData *urb : *queue)
                g_object_unref(urb);
            queue->clear();
        }
        submittedAt_.clear();
    }

    // Fills waiting IN transfers from queued packets, each from where it
    // was left: a packet sent whole ends its transfer (what does not fit goes
    // on to the next), a bus packet ends it only when short or when full.
    void Match(int endpoint)
    {
        auto &waiting = waitingIn_[endpoint];
        auto &packets = packets_[endpoint];
        while (!waiting.empty() && (!packets.empty() || produce_[endpoint] > 0)) {
            UMockdevIoctlData *data = waiting.front();
            // Packets leave in order, so one that is not due also holds back those behind it. The
            // next pass of the answering thread tries again.
            if (!packets.empty() && std::chrono::steady_clock::now() < packets.front().due)
                break;
            if (packets.empty()) {
                if (std::chrono::steady_clock::now() < submittedAt_[data] + latency_[endpoint])
                    break;
                // Produced only when a transfer is there to take it, so the packet numbers have no
                // gaps from unread data.
                packets.push_back({Produced(endpoint), true});
            }
            usbdevfs_urb *urb = UrbOf(data);
            Packet &packet = packets.front();
            // actual_length doubles as the fill position, which is why Submit sets it to zero. A
            // transfer left unfinished stays at the front and goes on from here.
            const size_t room = size_t(urb->buffer_length - urb->actual_length);
            const size_t n = std::min(room, packet.bytes.size());
            if (n > 0)
                std::memcpy(static_cast<uint8_t *>(urb->buffer) + urb->actual_length, packet.bytes.data(), n);
            urb->actual_length += int(n);
            // Worked out before the packet is popped or shortened below, as both change what it
            // looks at. With 512-byte packets and a 1024-byte transfer, bus packets of 512 and 100
            // end it at 612, and two of 512 end it by filling it. An empty packet is short, so it
            // ends a transfer as well.
            const bool ends = packet.endsTransfer || packet.bytes.size() < MaxPacket(endpoint) || n == room;
            if (n == packet.bytes.size())
                packets.pop_front();
            else
                packet.bytes.erase(packet.bytes.begin(), packet.bytes.begin() + long(n));
            if (!ends)
                continue;
            waiting.pop_front();
            // A stale key could match a later transfer allocated at the same address and give it
            // an old submission time.
            submittedAt_.erase(data);
            urb->actual_length += TakeOverstatement();
            urb->status = 0;
            reapable_.push_back(data);
        }
    }
    // Answers transfers on endpoints that produce with a latency, once due.
    void AnswerWhenDue()
    {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopping_) {
            // An echo latency can concern any endpoint, so it makes every one worth checking;
            // otherwise only those producing with a delay are.
            for (int endpoint = 0; endpoint < kEndpointCount; ++endpoint)
                if ((produce_[endpoint] > 0 && latency_[endpoint].count() > 0) || echoLatency_.count() > 0)
                    Match(endpoint);
            // Frees the lock while waiting, so ioctls and test calls get in between looks. Waking
            // early does no harm, because Match compares the clock itself.
            answerDue_.wait_for(guard, std::chrono::microseconds(20));
        }
    }
    // The size of one transaction, without the multiplier bits the descriptor adds, since this is
    // what decides whether a bus packet is short.
    size_t MaxPacket(int endpoint) const
    {
        return endpoint == kInterruptEndpoint ? options_.interruptMaxPacket : options_.bulkMaxPacket;
    }
    // The first four bytes are the packet's number, low byte first; the rest is a byte counter
    // running on across packets. With size 6 the first packet is 00 00 00 00 00 01 and the second
    // 01 00 00 00 02 03, so a reader can spot a lost, repeated or reordered packet.
    std::vector<uint8_t> Produced(int endpoint)
    {
        std::vector<uint8_t> bytes(size_t(produce_[endpoint]));
        const uint32_t number = producedPackets_[endpoint]++;
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i < sizeof number ? uint8_t(number >> (8 * i)) : produceNext_[endpoint]++;
        return bytes;
    }

    // Answers one ioctl. The lock is held throughout, so the helpers called from here must not
    // take it. Each case completes the request exactly once before returning TRUE; FALSE leaves an
    // unknown request unanswered.
    gboolean Handle(UMockdevIoctlClient *client)
    {
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        std::lock_guard<std::mutex> guard(lock_);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32 *>(caps->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER
                | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                | USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER: {
            if (!options_.kernelDriver) {
                // ENODATA is the kernel's answer when no driver is bound to the interface.
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            }
            UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            std::strcpy(reinterpret_cast<usbdevfs_getdriver *>(d->data)->driver, "zqserial");
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(d);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            if (options_.claimedElsewhere)
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            else
                umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData *address = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            // The client passes the address with its direction bit, the same form Stall stores.
            halted_.erase(int(*reinterpret_cast<guint32 *>(address->data)));
            g_object_unref(address);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        // Accepted without effect: halts, queues and data stay as they were.
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        // Both forms are answered at once, with EAGAIN when nothing is finished; the blocking one
        // does not block here.
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            // The argument is the URB's address in the client itself, used only for comparison, so
            // it is not resolved.
            Discard(client, *reinterpret_cast<void **>(arg->data));
            return TRUE;
        default:
            std::fprintf(stderr, "emulated device: unhandled request 0x%lx\n", request);
            return FALSE;
        }
    }

    void Submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        // This reference belongs to whichever queue the transfer enters and is given up in Reap or
        // Forget; a path that queues nothing must drop it.
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        usbdevfs_urb *urb = UrbOf(data);
        // From here urb->buffer is a local copy, synced with the client's by
        // umockdev itself, so the emulation never touches the client's memory.
        if (urb->buffer_length > 0)
            g_object_unref(umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                       size_t(urb->buffer_length), nullptr));
        // A missing device fails the ioctl itself, so there is nothing to reap. The errors further
        // down let the ioctl succeed and show only in the reaped status.
        if (gone_) {
            g_object_unref(data);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        // Control transfers skip the submission log, the halt check and the write hold, which
        // concern the other endpoints.
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            const auto *setup = static_cast<const uint8_t *>(urb->buffer);
            if (urb->buffer_length >= 8 && heldRequests_.count({setup[0], setup[1]})) {
                heldControl_.push_back(data);
            } else {
                Control(urb);
                reapable_.push_back(data);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        const int endpoint = urb->endpoint & 0xF;
        const bool in = urb->endpoint & 0x80;
        // Logged before the failure checks, so submissions that fail are in it too. The direction
        // is the index: 0 for OUT, 1 for IN.
        submissions_[in].push_back({endpoint, urb->type == USBDEVFS_URB_TYPE_BULK ? 2 : 1, urb->buffer_length});
        auto failing = in ? failNextIn_.find(endpoint) : failNextIn_.end();
        // A halt goes before an armed failure, which then stays armed for a later submission.
        if (halted_.count(urb->endpoint)) {
            Failed(data, -EPIPE);
        } else if (failing != failNextIn_.end()) {
            Failed(data, failing->second);
            failNextIn_.erase(failing);
        } else if (in) {
            urb->actual_length = 0;
            // Must be set before Match, which measures the producing latency from it.
            submittedAt_[data] = std::chrono::steady_clock::now();
            waitingIn_[endpoint].push_back(data);
            // Taken before Match, which may finish this transfer at once and lower the count
            // again.
            peakPendingIn_ = std::max(peakPendingIn_, PendingInLocked());
            Match(endpoint);
        } else if (holdWrites_) {
            heldOut_.push_back(data);
        } else {
            Accept(data);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Endpoint 0: the descriptors, the string ones with the language list
    // first; GET_STATUS, the halt feature of an endpoint, and the vendor
    // loopback pair (request 1 OUT keeps its data, request 2 IN gives it
    // back); anything else stalls. The buffer starts with the setup packet.
    void Control(usbdevfs_urb *urb)
    {
        auto *bytes = static_cast<uint8_t *>(urb->buffer);
        const int requested = urb->buffer_length - 8;
        std::vector<uint8_t> reply;
        const bool standardIn = urb->buffer_length >= 8 && bytes[0] == 0x80;
        const bool getDescriptor = standardIn && bytes[1] == 6;
        const bool getString = getDescriptor && bytes[3] == 3;
        const std::string *strings[] = {nullptr, &options_.manufacturer, &options_.productName, &options_.serial};
        const std::vector<uint8_t> all = Descriptors(options_);
        const uint16_t wValue = uint16_t(bytes[2] | bytes[3] << 8);
        const uint16_t wIndex = uint16_t(bytes[4] | bytes[5] << 8);
        if (urb->buffer_length < 8 || stalledRequests_.count({bytes[0], bytes[1]})) {
            urb->status = -EPIPE;
            urb->actual_length = 0;
            return;
        }
        if (getString && bytes[2] == 0) {
            // String 0 lists the languages, here the single code 0x0409, US English.
            reply = {4, 3, 0x09, 0x04};
        } else if (getString && bytes[2] <= 3 && !strings[bytes[2]]->empty()) {
            // The length byte covers itself and the type as well: "AB" gives 06 03 41 00 42 00.
            const std::vector<uint8_t> units = Utf16(*strings[bytes[2]]);
            reply = {uint8_t(2 + units.size()), 3};
            reply.insert(reply.end(), units.begin(), units.end());
        } else if (getDescriptor && wValue == 0x0100) {
            reply.assign(all.begin(), all.begin() + 18);
        } else if (getDescriptor && wValue == 0x0200) {
            // The whole configuration with its interface and endpoints. A client that first asks
            // for just the 9-byte header gets those 9, and can read the total length from them.
            reply.assign(all.begin() + 18, all.end());
        } else if (standardIn && bytes[1] == 0) {
            reply = {0, 0};
        } else if (bytes[0] == 0x02 && (bytes[1] == 1 || bytes[1] == 3) && wValue == 0) {
            // Clearing or setting the endpoint's halt. Setting it this way affects only later
            // submissions, while Stall also fails the pending ones. The empty reply then gives a
            // successful transfer of length 0.
            if (bytes[1] == 1)
                halted_.erase(wIndex & 0xFF);
            else
                halted_.insert(wIndex & 0xFF);
        } else if (bytes[0] == 0x40 && bytes[1] == 1) {
            // Returns from here because the common end would report the reply's length, which is
            // 0, instead of the data taken. The 8 setup bytes are not part of actual_length.
            vendorBuffer_.assign(bytes + 8, bytes + 8 + std::max(0, requested));
            urb->actual_length = std::max(0, requested);
            urb->status = 0;
            return;
        } else if (bytes[0] == 0xC0 && bytes[1] == 2) {
            reply = vendorBuffer_;
        } else {
            urb->status = -EPIPE;
            urb->actual_length = 0;
            return;
        }
        // Never more than the client asked for; a shorter reply is reported by its own length.
        const size_t n = std::min(reply.size(), size_t(std::max(0, requested)));
        if (n > 0)
            std::memcpy(bytes + 8, reply.data(), n);
        urb->actual_length = int(n);
        urb->status = 0;
    }

    // An OUT transfer's data arrives: kept for Received, looped back to IN.
    void Accept(UMockdevIoctlData *data)
    {
        usbdevfs_urb *urb = UrbOf(data);
        const int endpoint = urb->endpoint & 0xF;
        const auto *bytes = static_cast<const uint8_t *>(urb->buffer);
        // The echo needs its own copy, since the URB's buffer goes away once the client has reaped
        // it.
        std::vector<uint8_t> packet(bytes, bytes + urb->buffer_length);
        received_[endpoint].insert(received_[endpoint].end(), packet.begin(), packet.end());
        urb->actual_length = urb->buffer_length + TakeOverstatement();
        urb->status = 0;
        // Queued before the echo is matched, so the client reaps the write before the read it
        // answers.
        reapable_.push_back(data);
        // An empty write completes but has no echo, so it does not end a waiting read.
        if (!packet.empty()) {
            packets_[endpoint].push_back({std::move(packet), true, std::chrono::steady_clock::now() + echoLatency_});
            Match(endpoint);
        }
    }

    void Reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        if (reapable_.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return;
        }
        UMockdevIoctlData *data = reapable_.front();
        reapable_.pop_front();
        UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        // The client gets back the address of its own URB, which umockdev derives from this data.
        umockdev_ioctl_data_set_ptr(pointer, 0, data);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(pointer);
        // Gives up the reference Submit took, now that the transfer has left the queues.
        g_object_unref(data);
    }

    // Cancelling only marks the transfer and moves it to reapable_; the client still has to reap
    // it. It is found by the address the client submitted it from.
    void Discard(UMockdevIoctlClient *client, void *address)
    {
        auto matches = [&](UMockdevIoctlData *d) { return d->client_addr == gulong(address); };
        for (auto *queue : {&heldOut_, &heldControl_}) {
            auto found = std::find_if(queue->begin(), queue->end(), matches);
            if (found != queue->end()) {
                Cancelled(*found);
                queue->erase(found);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
        for (auto &waiting : waitingIn_) {
            auto found = std::find_if(waiting.begin(), waiting.end(), matches);
            if (found != waiting.end()) {
                Cancelled(*found);
                waiting.erase(found);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
        // Already finished or never submitted. A cancel that comes just too late ends here, and
        // the transfer is reaped with its real status.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

    void Cancelled(UMockdevIoctlData *data)
    {
        // The status the kernel gives a discarded URB, which libusb reports as cancelled.
        Failed(data, -ENOENT);
    }
    // What a transfer had received stays, as the kernel reports it.
    void Failed(UMockdevIoctlData *data, int status)
    {
        // The caller must take the transfer out of its old queue, or it would be listed, and later
        // released, twice. For OUT and control transfers there is no time to erase, which does no
        // harm.
        submittedAt_.erase(data);
        UrbOf(data)->status = status;
        reapable_.push_back(data);
    }
    int PendingInLocked() const
    {
        size_t n = 0;
        for (const auto &waiting : waitingIn_)
            n += waiting.size();
        return int(n);
    }
    // Reading also resets it, so the extra bytes go to a single completion.
    int TakeOverstatement()
    {
        return std::exchange(overstate_, 0);
    }

    // Constant after construction, so it can be read without the lock, as PathName and Record do.
    const EmulatedDeviceOptions options_;
    const int address_;
    UMockdevIoctlBase *const handler_;

    mutable std::mutex lock_;
    bool holdWrites_ = false;
    bool gone_ = false;
    int overstate_ = 0;
    // Oldest first for each endpoint number; the front one may be partly filled.
    std::deque<UMockdevIoctlData *> waitingIn_[kEndpointCount];
    struct Packet {
        std::vector<uint8_t> bytes;
        bool endsTransfer;
        std::chrono::steady_clock::time_point due{};  // an echo comes back no sooner
    };
    std::deque<Packet> packets_[kEndpointCount];
    // Bytes per produced packet; 0 means the endpoint sends only what is queued.
    int produce_[kEndpointCount] = {};
    std::chrono::microseconds latency_[kEndpointCount] = {};
    std::chrono::microseconds echoLatency_{};
    int peakPendingIn_ = 0;
    // Holds only IN transfers still waiting; an entry goes when its transfer ends.
    std::map<UMockdevIoctlData *, std::chrono::steady_clock::time_point> submittedAt_;
    bool stopping_ = false;
    std::condition_variable answerDue_;
    std::thread answerer_;  // last: started once the members it uses exist
    uint8_t produceNext_[kEndpointCount] = {};
    uint32_t producedPackets_[kEndpointCount] = {};
    std::deque<UMockdevIoctlData *> heldOut_;
    std::deque<UMockdevIoctlData *> heldControl_;
    std::set<std::pair<uint8_t, uint8_t>> stalledRequests_;  // bmRequestType, bRequest
    std::set<std::pair<uint8_t, uint8_t>> heldRequests_;
    std::vector<uint8_t> vendorBuffer_;
    // Finished transfers in the order they ended, whatever their endpoint, which is the order the
    // client sees.
    std::deque<UMockdevIoctlData *> reapable_;
    std::vector<uint8_t> received_[kEndpointCount];
    std::vector<Submitted> submissions_[2];  // OUT, IN
    std::set<int> halted_;              // endpoint addresses
    std::map<int, int> failNextIn_;     // endpoint number -> URB status
};

struct EmulatedBus::Impl {
    UMockdevTestbed *testbed = umockdev_testbed_new();
    // Every device made stays allocated: umockdev may still hold its handler.
    std::vector<std::unique_ptr<Loopback>> devices;
    // Entries stay after an unplug, so whether a node is in use is decided by `present`. Plug
    // relies on the old entry to know that a handler must be detached.
    std::map<std::string, Loopback *> attached;  // device node -> its handler's device
    std::set<Loopback *> present;
    int lastAddress[256] = {};
    bool backendRunning = false;

    // Like the kernel, addresses run 2..127 and are reused once free.
    int NextAddress(uint8_t bus)
    {
        // 126 tries visit each address from 2 to 127 once; if all belong to plugged devices the
        // result is -1.
        for (int tries = 0; tries < 126; ++tries) {
            int &last = lastAddress[bus];
            // Moves on from the last address given, so a freed one is not taken again at once:
            // after 2 is unplugged the next device gets 3. An unused bus starts at 0, which leads
            // to 2.
            last = last >= 127 || last < 2 ? 2 : last + 1;
            char node[32];
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, last);
            auto found = attached.find(node);
            if (found == attached.end() || !present.count(found->second))
                return last;
        }
        return -1;
    }
};

EmulatedBus::EmulatedBus() : impl_(new Impl) {}

// The testbed stays: the backend's libusb context outlives every test.
EmulatedBus::~EmulatedBus() = default;

// Until this is called, Plug and Unplug do not wait, because there is no backend yet to count bus
// changes.
void EmulatedBus::BackendStarted()
{
    impl_->backendRunning = true;
}

bool EmulatedBus::WaitForBusChanges(uint64_t changes)
{
    return WaitFor([&] { return zq645_usb_bus_changes() >= changes; });
}

// Returns nullptr when the bus has no free address. The device belongs to `devices`, so the caller
// must not delete it.
EmulatedDevice *EmulatedBus::Plug(const EmulatedDeviceOptions &options)
{
    const int address = impl_->NextAddress(options.bus);
    if (address < 0)
        return nullptr;
    auto device = std::make_unique<Loopback>(options, address);
    Loopback *added = device.get();
    impl_->devices.push_back(std::move(device));
    const std::string node = added->PathName();
    // The node was used by a device since unplugged; its handler has to go before another can
    // answer there.
    if (impl_->attached.count(node))
        umockdev_testbed_detach_ioctl(impl_->testbed, node.c_str(), nullptr);
    impl_->attached[node] = added;
    impl_->present.insert(added);
    // Read before anything is announced, so a change counted quickly is not missed by the wait
    // below.
    const uint64_t before = zq645_usb_bus_changes();
    // The handler comes before the device record, so a client reacting to the uevent can already
    // open the node and get answers.
    umockdev_testbed_attach_ioctl(impl_->testbed, node.c_str(), added->Handler(), nullptr);
    umockdev_testbed_add_from_string(impl_->testbed, added->Record().c_str(), nullptr);
    // The add uevent of add_from_string may come before the attributes; this one follows them.
    umockdev_testbed_uevent(impl_->testbed, ("/sys" + added->SysPath()).c_str(), "add");
    if (impl_->backendRunning)
        WaitForBusChanges(before + 1);
    return added;
}

void EmulatedBus::Unplug(EmulatedDevice *device)
{
    auto *loopback = static_cast<Loopback *>(device);
    // A second unplug of the same device, or a null pointer, is not in the set and does nothing.
    if (!impl_->present.erase(loopback))
        return;
    loopback->Disconnect();
    // Gives the client time to reap its failed transfers before the device goes away. If that does
    // not happen within the limit, the unplug goes on anyway.
    if (impl_->backendRunning)
        WaitFor([&] { return loopback->Unreaped() == 0; }, 2.0);
    const uint64_t before = zq645_usb_bus_changes();
    const std::string sys = "/sys" + loopback->SysPath();
    // Sent while the device is still in the testbed, and the backend is given time to count it;
    // only then is the sysfs entry taken away.
    umockdev_testbed_uevent(impl_->testbed, sys.c_str(), "remove");
    if (impl_->backendRunning)
        WaitForBusChanges(before + 1);
    umockdev_testbed_remove_device(impl_->testbed, sys.c_str());
}
