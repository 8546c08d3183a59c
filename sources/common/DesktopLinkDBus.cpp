// SPDX-License-Identifier: MIT
// Notifications through the session bus's org.freedesktop.Notifications,
// on a connection of our own: the program's toolkit may share the
// session's usual one, and that one ends the process when the bus goes.
#include "DesktopLink.h"

#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace
{
constexpr int kCallTimeoutMs = 5000; // a service slower than this is not waited for
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The session bus's address: the environment's, or the usual socket of a
// systemd user session. Never GIO's fallback, which would start a bus.
std::string SessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status;
    if (runtime && *runtime == '/' && stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
        S_ISSOCK(status.st_mode))
        return "unix:path=" + std::string(runtime) + "/bus";
    return "";
}

class DBusLink final : public DesktopLink
{
public:
    explicit DBusLink(std::string address) : m_address(std::move(address)) {}
    ~DBusLink() override
    {
        if (m_connection)
            g_object_unref(m_connection);
    }

    void Show(int slot, const std::string& title, const std::string& body, const std::string& entry) override
    {
        if (!Connected())
            return;
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1)); // normal
        GVariant* reply = Call("Notify", g_variant_new("(susssasa{sv}i)", "Oscilloscope", m_ids[slot], OSC_APP_ID,
                                                       title.c_str(), body.c_str(), nullptr, &hints, -1));
        if (!reply)
            return;
        g_variant_get(reply, "(u)", &m_ids[slot]);
        g_variant_unref(reply);
    }

    void Withdraw(int slot) override
    {
        const auto shown = m_ids.find(slot);
        if (shown == m_ids.end() || shown->second == 0 || !Connected())
            return;
        if (GVariant* reply = Call("CloseNotification", g_variant_new("(u)", shown->second)))
            g_variant_unref(reply);
        shown->second = 0; // gone, or never to be closed
    }

private:
    bool Connected()
    {
        if (m_connection && !g_dbus_connection_is_closed(m_connection))
            return true;
        if (m_connection) { // the bus went away: a later one may come
            g_object_unref(m_connection);
            m_connection = nullptr;
            m_ids.clear();
        }
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return m_connection != nullptr;
    }

    // The reply, or null: no service, an error, or no answer in time. A
    // service the bus starts on demand (as many desktops do) is started.
    GVariant* Call(const char* method, GVariant* arguments)
    {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(m_connection, kService, kPath, kService, method, arguments, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (error)
            g_error_free(error);
        return reply;
    }

    const std::string m_address;
    GDBusConnection* m_connection = nullptr;
    std::map<int, guint32> m_ids; // what the service calls each slot's notification
};
} // namespace

std::unique_ptr<DesktopLink> DesktopLink::Make()
{
    std::string address = SessionBusAddress();
    if (address.empty())
        return nullptr;
    return std::make_unique<DBusLink>(std::move(address));
}
