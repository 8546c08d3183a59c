// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A microcontroller of our own on the network (127.0.0.1 or ::1 only), as
// an ESP32 sketch is one: it sends one period of samples over and over at
// a sample rate, in 5 ms bursts, in one of three ways:
//   Server:   it listens (WiFiServer) and sends to whoever connects;
//   Client:   it connects (WiFiClient) to an address, and again when the
//             connection is lost or refused;
//   Datagram: it sends each burst as one datagram (WiFiUDP), whole samples
//             only, unless told to cut them.
class NetworkBoard
{
public:
    enum class Kind
    {
        Server,
        Client,
        Datagram,
    };
    using Samples = std::vector<std::string>; // as the board sends each

    // `host` and `port`: where it listens (Server; port 0: any free one) or
    // where it sends (Client, Datagram).
    NetworkBoard(Kind kind, std::string host, int port, Samples period, double rate);
    ~NetworkBoard(); // off

    int Port() const { return m_port; } // a server's, once it listens

    void Stop();  // switched off: its connections closed, nothing sent
    void Start(); // on again, on the same port
    // Gone without a word (out of WiFi's reach, reset): its connection left
    // open but silent, nothing sent for `silence`, then a new connection
    // (Client), as a board that restarted makes.
    void Vanish(std::chrono::milliseconds silence);
    // Each datagram ends with the first `bytes` of the next sample, which
    // the next datagram does not send again (a sender that cuts them).
    void CutDatagrams(std::size_t bytes) { m_cut = bytes; }
    std::uint64_t Connections() const { return m_connections; }
    // Like a native USB port, which holds the board back while the host
    // does not read: a TCP board waits for room instead of dropping a
    // burst. For measuring how fast a reader is.
    void WaitForRoom() { m_waitForRoom = true; }
    std::uint64_t SamplesSent() const { return m_samplesSent; }
    std::uint64_t SamplesDropped() const { return m_samplesDropped; } // bursts a full buffer or no link lost

private:
    void Run();
    // `samples` in `bytes`; false: the connection is gone. What a full
    // buffer drops is counted.
    bool Send(const std::string& bytes, std::uint64_t samples);

    const Kind m_kind;
    const std::string m_host;
    int m_port;
    const Samples m_period;
    const double m_rate;
    std::atomic<bool> m_on{true};
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_cut{0};
    std::atomic<std::uint64_t> m_connections{0};
    std::atomic<bool> m_waitForRoom{false};
    std::atomic<std::uint64_t> m_samplesSent{0}, m_samplesDropped{0};
    std::mutex m_lock;    // the sockets
    int m_listener = -1;  // Server
    int m_socket = -1;    // the connection (Server, Client) or the datagram socket
    int m_abandoned = -1; // the connection it vanished from, never closed by it
    std::chrono::steady_clock::time_point m_silentUntil{};
    std::thread m_thread;
};

// A port of 127.0.0.1 that nothing uses at the moment (SOCK_STREAM or
// SOCK_DGRAM), for a board or the library to take.
int FreeLoopbackPort(int type);
