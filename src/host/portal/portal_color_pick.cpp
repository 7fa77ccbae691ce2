// The pick's steps, each a callback on the pick's own main context: the
// stream to the bus, the connection, the subscriptions, the call, and then
// the first of the Response, the portal leaving the bus, a failed call and
// the limit. The Response is subscribed on the request path predicted from
// our unique name and the handle token before the call is made: a Response
// sent before a later subscription would be lost.
#include "host/portal/portal_color_pick.h"

#include <atomic>
#include <limits>
#include <string>
#include <utility>

#include "host/portal/gio_handles.h"
#include "host/portal/pick_response.h"
#include "host/portal/portal_names.h"
#include "host/portal/session_bus.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {
namespace {

std::atomic<long long> limit_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kUnansweredPickLimit).count()};
std::atomic<unsigned> pick_counter{0};

class PortalPick {
public:
    PortalPick() : cancellable_(g_cancellable_new()) {}
    PortalPick(const PortalPick&) = delete;
    PortalPick& operator=(const PortalPick&) = delete;

    Selection run(GMainContext* context) {
        const std::string address = session_bus_address();
        if (address.empty()) return Selection::unavailable();
        limit_.reset(g_timeout_source_new(static_cast<guint>(limit_ms.load())));
        g_source_set_callback(limit_.get(), &PortalPick::on_limit, this, nullptr);
        g_source_attach(limit_.get(), context);

        ++pending_;
        g_dbus_address_get_stream(address.c_str(), cancellable_.get(), &PortalPick::on_stream, this);
        while (!finished_) g_main_context_iteration(context, TRUE);
        tear_down(context);
        return std::move(selection_);
    }

private:
    void finish(Selection selection) {
        if (finished_) return;
        finished_ = true;
        selection_ = std::move(selection);
    }

    // Ends what is still in flight; every callback given `this` has run when
    // this returns.
    void tear_down(GMainContext* context) {
        limit_.reset();
        g_cancellable_cancel(cancellable_.get());
        while (pending_ > 0) g_main_context_iteration(context, TRUE);
        if (connection_) {
            for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
            connection_.reset();
        }
    }

    static void on_stream(GObject*, GAsyncResult* result, gpointer data) {
        auto* pick = static_cast<PortalPick*>(data);
        --pick->pending_;
        GObjectPtr<GIOStream> stream(
            above_standard_descriptors(GObjectPtr<GIOStream>(g_dbus_address_get_stream_finish(result, nullptr, nullptr))));
        if (pick->finished_) return;
        if (!stream) return pick->finish(Selection::unavailable());
        ++pick->pending_;
        g_dbus_connection_new(stream.get(), nullptr, kBusClientFlags, nullptr, pick->cancellable_.get(),
                              &PortalPick::on_connection, pick);
    }

    static void on_connection(GObject*, GAsyncResult* result, gpointer data) {
        auto* pick = static_cast<PortalPick*>(data);
        --pick->pending_;
        GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_finish(result, nullptr));
        if (!connection) return pick->finish(Selection::unavailable());
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        pick->connection_ = std::move(connection);
        if (!pick->finished_) pick->start();
    }

    void start() {
        GDBusConnection* bus = connection_.get();
        // The portal leaving the bus (it crashed, or was ended) ends the pick:
        // no Response would ever come.
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kPortalBusName, G_DBUS_SIGNAL_FLAGS_NONE, &PortalPick::on_owner_changed, this, nullptr));

        const std::string token = "tavro" + std::to_string(++pick_counter);
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        request_path_ = std::string(kPortalObjectPath) + "/request/" + sender + "/" + token;
        subscribe_response(request_path_);

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        const long long limit = limit_ms.load();
        const int call_timeout = limit > std::numeric_limits<int>::max() ? G_MAXINT : static_cast<int>(limit);
        ++pending_;
        g_dbus_connection_call(bus, kPortalBusName, kPortalObjectPath, kScreenshotInterface, "PickColor",
                               g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                               call_timeout, cancellable_.get(), &PortalPick::on_call_done, this);
    }

    void subscribe_response(const std::string& path) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            connection_.get(), kPortalBusName, kRequestInterface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalPick::on_response, this, nullptr));
    }

    static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* pick = static_cast<PortalPick*>(data);
        --pick->pending_;
        const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (pick->finished_) return;
        // No such service or interface, a refused or failed call: no Response will come.
        if (!reply) return pick->finish(Selection::unavailable());
        const gchar* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        // A frontend that does not follow the token: its own path. A Response
        // already sent there is lost, and then the limit ends the pick.
        if (pick->request_path_ != handle) {
            pick->request_path_ = handle;
            pick->subscribe_response(pick->request_path_);
        }
    }

    static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* pick = static_cast<PortalPick*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return pick->finish(Selection::unavailable());
        guint32 response = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        const VariantPtr owned_results(results);
        pick->finish(selection_of_response(response, results));
    }

    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        const gchar* new_owner = "";
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        if (new_owner[0] == '\0') static_cast<PortalPick*>(data)->finish(Selection::unavailable());
    }

    static gboolean on_limit(gpointer data) {
        auto* pick = static_cast<PortalPick*>(data);
        if (pick->connection_ && !pick->request_path_.empty()) {
            // Takes the picker off the screen; no answer is awaited.
            g_dbus_connection_call(pick->connection_.get(), kPortalBusName, pick->request_path_.c_str(),
                                   kRequestInterface, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   nullptr, nullptr);
            g_dbus_connection_flush_sync(pick->connection_.get(), nullptr, nullptr);
        }
        pick->finish(Selection::unavailable());
        return G_SOURCE_REMOVE;
    }

    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> connection_;
    SourcePtr limit_;
    std::vector<guint> subscriptions_;
    std::string request_path_;
    int pending_ = 0;
    bool finished_ = false;
    Selection selection_;
};

}  // namespace

Selection pick_color_through_portal() {
    // The context outlives the pick, so that GIO's clean-up of the pick's
    // calls runs on it last.
    const PrivateMainContext context;
    PortalPick pick;
    return pick.run(context.get());
}

void set_unanswered_pick_limit_for_testing(std::chrono::milliseconds limit) {
    limit_ms.store(limit.count());
}

}  // namespace tavro::host::portal
