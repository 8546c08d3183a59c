// SPDX-License-Identifier: MIT
// A simulated Hantek 6022BE on a simulated USB bus, for libsigrok's own
// hantek-6xxx driver: umockdev's testbed gives the device its sysfs entry
// and its node under /dev/bus/usb, and this program answers the usbdevfs
// ioctls that libusb sends the node (UMockdev.IoctlBase's "handle-ioctl").
// It runs under umockdev-wrapper, as the program under test does (its
// uevents reach libudev only inside the mock environment); the program
// under test takes UMOCKDEV_DIR from the first line printed here.
//
// Commands, a line each on standard input (answered "ok" or "error ..."):
//   wave CH square|sine HIGH LOW HZ     CH 1 or 2, volts
//   wave CH flat VOLTS
//   unplug | plug                       the cable; plugged back, the boot
//                                       loader again, at a new address
//   stall | resume                      the stream stops and goes on
//   fail REQUEST [VALUE]                the next vendor request (hex; with
//                                       that first byte) stalls
//   requests                            the requests since the last asking:
//                                       "requests A0 01,E2 30,..."
//   state                               "firmware streaming RATE R1 R2" or
//                                       "bootloader"
// Standard input closed: the device goes and the program ends.
#include "Fx2Scope.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// How long the FX2 takes to come back with its firmware (a real one: some
// 300 ms; the driver looks again every 100 ms).
constexpr int kRenumerateMs = 300;
// The FX2's FIFO: samples the host does not take within this are lost.
constexpr double kBacklogSeconds = 0.1;

struct Urb
{
    UMockdevIoctlClient* client = nullptr; // the connection (an open node) that gave it
    UMockdevIoctlData* data = nullptr;   // the client's usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr; // and the buffer it points to
    usbdevfs_urb* Struct() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

void Release(Urb& urb)
{
    if (urb.buffer)
        g_object_unref(urb.buffer);
    if (urb.data)
        g_object_unref(urb.data);
    urb = {};
}

class SimulatedBus
{
public:
    explicit SimulatedBus(std::vector<std::uint8_t> firmware)
        : m_firmware(std::move(firmware)), m_testbed(umockdev_testbed_new())
    {
    }

    // The testbed's folder goes with it.
    ~SimulatedBus() { g_object_unref(m_testbed); }
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    std::string Root() const
    {
        gchar* dir = umockdev_testbed_get_root_dir(m_testbed);
        std::string root = dir;
        g_free(dir);
        return root;
    }

    // A new boot loader (its RAM empty) at the next address; false if one
    // is plugged in already.
    bool Plug()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_scope)
            return false;
        m_scope = std::make_unique<Fx2Scope>(m_firmware);
        for (int ch = 0; ch < 2; ++ch)
            m_scope->SetWaveform(ch, m_wave[ch]);
        AddDevice();
        return true;
    }

    void Unplug()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        RemoveDevice();
    }

    bool Handle(UMockdevIoctlClient* client)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const bool present = m_scope && umockdev_ioctl_client_get_devnode(client) == m_node;
        if (std::getenv("SIM_DEBUG"))
            std::fprintf(stderr, "ioctl %lx on %s (present %d) len %d addr %lx\n", request,
                         umockdev_ioctl_client_get_devnode(client), present, arg->data_len, arg->client_addr);
        auto answer = [client](long result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, nullptr);
            if (!out)
                return answer(-1, EFAULT);
            std::memcpy(out->data, &caps, sizeof caps);
            g_object_unref(out);
            return answer(0, 0);
        }
        case USBDEVFS_GETDRIVER:
            return answer(-1, ENODATA); // no kernel driver holds it
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_SETINTERFACE:
            return present ? answer(0, 0) : answer(-1, ENODEV);
        case USBDEVFS_SUBMITURB:
            return present ? answer(Submit(arg, client), errno) : answer(-1, ENODEV);
        case USBDEVFS_DISCARDURB: {
            gulong address = 0;
            std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
            return answer(Discard(address, client), errno);
        }
        case USBDEVFS_REAPURBNDELAY:
            return answer(Reap(arg, present, client), errno);
        default:
            std::fprintf(stderr, "simulated 6022BE: ioctl 0x%lx not known\n", request);
            return answer(-1, ENOTTY);
        }
    }

    bool Command(const std::string& line, std::string& reply)
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        reply = "ok";
        if (word == "wave") {
            int channel = 0;
            std::string shape;
            Waveform wave;
            in >> channel >> shape;
            if (shape == "flat") {
                in >> wave.high;
            } else {
                wave.shape = shape == "sine" ? Waveform::Shape::Sine : Waveform::Shape::Square;
                in >> wave.high >> wave.low >> wave.frequency;
            }
            if (in.fail() || channel < 1 || channel > 2)
                return Fail(reply, "wave CH square|sine HIGH LOW HZ, or wave CH flat VOLTS");
            std::lock_guard<std::mutex> lock(m_lock);
            m_wave[channel - 1] = wave;
            if (m_scope)
                m_scope->SetWaveform(channel - 1, wave);
        } else if (word == "unplug") {
            Unplug();
        } else if (word == "plug") {
            if (!Plug())
                return Fail(reply, "plugged in already");
        } else if (word == "stall" || word == "resume") {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stalled = word == "stall";
        } else if (word == "fail") {
            unsigned request = 0, value = 0;
            in >> std::hex >> request;
            const bool withValue = static_cast<bool>(in >> value);
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_scope || request == 0)
                return Fail(reply, "fail REQUEST [VALUE] (hex), with the device plugged in");
            m_scope->FailNext(static_cast<std::uint8_t>(request), withValue ? static_cast<int>(value) : -1);
        } else if (word == "requests") {
            std::lock_guard<std::mutex> lock(m_lock);
            std::vector<std::string> seen;
            seen.swap(m_oldLog); // a device since unplugged, or the boot loader's
            if (m_scope)
                for (std::string& r : m_scope->TakeRequestLog())
                    seen.push_back(std::move(r));
            reply = "requests";
            for (std::size_t i = 0; i < seen.size(); ++i)
                reply += (i ? "," : " ") + seen[i];
        } else if (word == "state") {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_scope)
                reply = "unplugged";
            else if (m_scope->CurrentStage() == Fx2Scope::Stage::BootLoader)
                reply = "bootloader";
            else
                reply = std::string("firmware ") + (m_scope->Streaming() ? "streaming " : "stopped ") +
                        std::to_string(m_scope->Rate()) + " " + std::to_string(m_scope->Range(0)) + " " +
                        std::to_string(m_scope->Range(1));
            if (std::getenv("SIM_DEBUG"))
                reply += " bulk " + std::to_string(m_bulk.size()) + " done " + std::to_string(m_done.size()) +
                         " delivered " + std::to_string(m_delivered) + " started " + std::to_string(m_started);
        } else {
            return Fail(reply, "unknown command: " + word);
        }
        return true;
    }

    // A connection closed (the program closed the node, or ended): its
    // URBs go with it, as the kernel discards them.
    void Vanished(UMockdevIoctlClient* client)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto* queue : {&m_bulk, &m_done})
            for (auto it = queue->begin(); it != queue->end();)
                if (it->client == client) {
                    Release(*it);
                    it = queue->erase(it);
                } else {
                    ++it;
                }
    }

    // The boot loader let go of the CPU: the FX2 comes back as the firmware.
    static gboolean Renumerate(gpointer self)
    {
        auto* bus = static_cast<SimulatedBus*>(self);
        std::lock_guard<std::mutex> lock(bus->m_lock);
        if (bus->m_scope && bus->m_rebootPending) {
            bus->m_rebootPending = false;
            for (std::string& r : bus->m_scope->TakeRequestLog())
                bus->m_oldLog.push_back(std::move(r));
            bus->RemoveEntry();
            bus->m_scope->Boot();
            bus->AddDevice();
        }
        return G_SOURCE_REMOVE;
    }

    UMockdevIoctlBase* handler = nullptr;

private:
    static bool Fail(std::string& reply, const std::string& why)
    {
        reply = "error " + why;
        return false;
    }

    void AddDevice()
    {
        ++m_address;
        char node[64], devnum[8];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", m_address);
        std::snprintf(devnum, sizeof devnum, "%d", m_address);
        char vendor[8], product[8], productProperty[32];
        std::snprintf(vendor, sizeof vendor, "%04x", m_scope->VendorId());
        std::snprintf(product, sizeof product, "%04x", m_scope->ProductId());
        std::snprintf(productProperty, sizeof productProperty, "%x/%x/0", m_scope->VendorId(), m_scope->ProductId());
        // The record umockdev reads, with the descriptors in hex ("H:"), so
        // that the device is whole when its "add" uevent goes out.
        std::string hex;
        for (std::uint8_t byte : m_scope->Descriptors()) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        const std::string record = std::string("P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n") +
                                   "N: bus/usb/001/" + std::string(node + 17) + "\n" + "E: DEVNAME=" + node + "\n" +
                                   "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n" +
                                   "E: PRODUCT=" + productProperty + "\n" + "E: BUSNUM=001\nE: DEVNUM=" +
                                   std::string(node + 17) + "\n" + "A: busnum=1\nA: devnum=" + devnum + "\n" +
                                   "A: idVendor=" + vendor + "\nA: idProduct=" + product + "\n" +
                                   "A: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n" +
                                   "H: descriptors=" + hex + "\n";
        m_node = node;
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error) ||
            !umockdev_testbed_attach_ioctl(m_testbed, node, handler, &error)) {
            std::fprintf(stderr, "simulated 6022BE: %s\n", error ? error->message : "no device");
            g_clear_error(&error);
        }
        m_syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
        m_started = false;
    }

    // Gone from the bus: the "remove" uevent first, as the kernel sends it
    // before the entry goes; the URBs in flight end with -ESHUTDOWN.
    void RemoveDevice()
    {
        if (!m_scope)
            return;
        RemoveEntry();
        for (std::string& r : m_scope->TakeRequestLog())
            m_oldLog.push_back(std::move(r));
        m_scope.reset();
        m_rebootPending = false;
    }

    void RemoveEntry()
    {
        if (m_node.empty())
            return;
        umockdev_testbed_uevent(m_testbed, m_syspath.c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, m_syspath.c_str());
        // The node goes too (umockdev keeps it while its ioctls are
        // answered): a program that holds it sees it gone.
        unlink((Root() + m_node).c_str());
        for (Urb& urb : m_bulk) {
            urb.Struct()->status = -ESHUTDOWN;
            urb.Struct()->actual_length = 0;
            m_done.push_back(urb);
        }
        m_bulk.clear();
        m_node.clear();
    }

    // The ioctl's argument is the client's pointer to its URB: the URB is
    // fetched through it, and the buffer through the URB's pointer.
    long Submit(UMockdevIoctlData* arg, UMockdevIoctlClient* client)
    {
        Urb held;
        held.client = client;
        held.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        if (held.data)
            held.buffer = umockdev_ioctl_data_resolve(held.data, offsetof(usbdevfs_urb, buffer),
                                                      static_cast<gsize>(held.Struct()->buffer_length), nullptr);
        if (!held.buffer) {
            Release(held);
            errno = EFAULT;
            return -1;
        }
        usbdevfs_urb* urb = held.Struct();
        errno = 0;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            Control(held);
            m_done.push_back(held);
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x86 &&
                   m_scope->CurrentStage() == Fx2Scope::Stage::Firmware) {
            urb->status = 0;
            m_bulk.push_back(held);
        } else {
            Release(held);
            errno = EINVAL;
            return -1;
        }
        return 0;
    }

    void Control(Urb& urb)
    {
        const std::uint8_t* setup = urb.buffer->data;
        const std::uint8_t type = setup[0], request = setup[1];
        const std::uint16_t value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8,
                            length = setup[6] | setup[7] << 8;
        std::vector<std::uint8_t> data;
        if (type & 0x80)
            data.resize(length);
        else
            data.assign(setup + 8, setup + 8 + length);
        bool reboot = false;
        const bool ok = m_scope->Control(type, request, value, index, data, reboot);
        usbdevfs_urb* s = urb.Struct();
        if (!ok) {
            s->status = -EPIPE;
            s->actual_length = 0;
            return;
        }
        if (type & 0x80)
            std::memcpy(urb.buffer->data + 8, data.data(), data.size());
        s->status = 0;
        s->actual_length = static_cast<int>(type & 0x80 ? data.size() : length);
        if (reboot) {
            m_rebootPending = true;
            g_timeout_add(kRenumerateMs, &SimulatedBus::Renumerate, this);
        }
        if (request == 0xe3 && m_scope->Streaming()) {
            m_started = true;
            m_streamStart = Clock::now();
            m_delivered = 0;
        }
    }

    // The first bulk URB whose samples the stream has made by now.
    void CompleteBulk()
    {
        if (m_bulk.empty() || !m_scope || !m_scope->Streaming() || !m_started || m_stalled)
            return;
        const double rate = static_cast<double>(m_scope->Rate());
        const double made = std::chrono::duration<double>(Clock::now() - m_streamStart).count() * rate;
        if (made - static_cast<double>(m_delivered) > rate * kBacklogSeconds) // the FIFO ran over
            m_delivered = static_cast<std::uint64_t>(made - rate * kBacklogSeconds);
        Urb urb = m_bulk.front();
        const std::size_t pairs = static_cast<std::size_t>(urb.Struct()->buffer_length) / 2;
        if (made < static_cast<double>(m_delivered + pairs))
            return;
        m_bulk.pop_front();
        m_scope->Samples(urb.buffer->data, pairs);
        m_delivered += pairs;
        urb.Struct()->status = 0;
        urb.Struct()->actual_length = static_cast<int>(pairs * 2);
        m_done.push_back(urb);
    }

    long Discard(gulong address, UMockdevIoctlClient* client)
    {
        for (auto it = m_bulk.begin(); it != m_bulk.end(); ++it)
            if (it->client == client && it->data->client_addr == address) {
                it->Struct()->status = -ENOENT;
                it->Struct()->actual_length = 0;
                m_done.push_back(*it);
                m_bulk.erase(it);
                errno = 0;
                return 0;
            }
        errno = EINVAL;
        return -1;
    }

    long Reap(UMockdevIoctlData* arg, bool present, UMockdevIoctlClient* client)
    {
        CompleteBulk();
        const auto mine = std::find_if(m_done.begin(), m_done.end(), [client](const Urb& u) { return u.client == client; });
        if (mine == m_done.end()) {
            errno = present ? EAGAIN : ENODEV;
            return -1;
        }
        Urb urb = *mine;
        m_done.erase(mine);
        // The URB and its buffer go back into the client's memory, and the
        // client's pointer to the URB into the place the argument points to.
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        if (!out) {
            m_done.push_front(urb);
            errno = EFAULT;
            return -1;
        }
        umockdev_ioctl_data_set_ptr(out, 0, urb.data);
        g_object_unref(out);
        Release(urb);
        errno = 0;
        return 0;
    }

    std::vector<std::uint8_t> m_firmware;
    UMockdevTestbed* m_testbed;
    std::mutex m_lock;
    std::unique_ptr<Fx2Scope> m_scope;
    Waveform m_wave[2];
    int m_address = 1;
    std::string m_node, m_syspath;
    bool m_rebootPending = false;
    bool m_started = false;
    bool m_stalled = false;
    Clock::time_point m_streamStart;
    std::uint64_t m_delivered = 0;
    std::deque<Urb> m_bulk, m_done;
    std::vector<std::string> m_oldLog;
};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer bus)
{
    return static_cast<SimulatedBus*>(bus)->Handle(client);
}

void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer bus)
{
    static_cast<SimulatedBus*>(bus)->Vanished(client);
}

gboolean OnCommand(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto* loop = static_cast<std::pair<SimulatedBus*, GMainLoop*>*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        loop->first->Unplug();
        g_main_loop_quit(loop->second);
        return G_SOURCE_REMOVE;
    }
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string reply;
    loop->first->Command(text, reply);
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}
} // namespace

int main(int argc, char** argv)
{
    const char* firmwarePath = argc > 1 ? argv[1] : "/usr/share/sigrok-firmware/fx2lafw-hantek-6022be.fw";
    std::ifstream file(firmwarePath, std::ios::binary);
    std::vector<std::uint8_t> firmware((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (firmware.empty()) {
        std::fprintf(stderr, "simulated 6022BE: no firmware at %s\n", firmwarePath);
        return 2;
    }
    SimulatedBus bus(std::move(firmware));
    bus.handler = umockdev_ioctl_base_new();
    g_signal_connect(bus.handler, "handle-ioctl", G_CALLBACK(OnIoctl), &bus);
    g_signal_connect(bus.handler, "client-vanished", G_CALLBACK(OnVanished), &bus);
    bus.Plug();
    std::printf("UMOCKDEV_DIR=%s\n", bus.Root().c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::pair<SimulatedBus*, GMainLoop*> context{&bus, loop};
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnCommand, &context);
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_main_loop_unref(loop);
    return 0;
}
