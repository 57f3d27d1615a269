// The join of the control server for main: the record of mounts at the
// start, the control server from start-up to shutdown (see box.h).
#include "box.h"

#include <cstdio>
#include <string>

#include "control/control.h"
#include "host.h"
#include "mounts.h"
#include "session_backend.h"

namespace box {

namespace {

// Holds the control server's three parts for as long as the drive server runs. Start-up may call
// last_mounts to fill in the drives; start then builds the backend, the server over it and the
// event sink over the server, each holding a reference to the one before. The session points at
// the sink, so stop must unhook it before anything is destroyed, and then take the parts down in
// reverse.
class ControlJoin final : public ServerJoin {
  public:
    ~ControlJoin() override { stop(nullptr); }

    // Without a readable record the caller's arrays stay untouched. With one, every slot is
    // overwritten, so a drive the record leaves out gets an empty name.
    void last_mounts(const std::string& library, std::string* names, bool* read_only) override {
        const std::string path = mounts_path(library);
        Mounts mounts;
        std::string why;
        switch (read_mounts(path, &mounts, &why)) {
        case MountsRead::none:
            return;
        case MountsRead::damaged:
            std::fprintf(stderr,
                         "The record of mounts %s cannot be read (%s); the drives start empty.\n",
                         path.c_str(), why.c_str());
            return;
        case MountsRead::read:
            break;
        }
        for (int j = 0; j < NDISKS; ++j) {
            names[j] = mounts[static_cast<std::size_t>(j)].name;
            read_only[j] = mounts[static_cast<std::size_t>(j)].read_only;
        }
    }

    // Returns -1 when the server runs and 8 when it cannot start; in that case the backend is
    // dropped and the session's events pointer is not touched.
    int start(Server* srv) override {
        backend_ = std::make_unique<SessionBackend>(srv->session.commands, srv->library);
        // The first request may come before the loop publishes anything.
        srv->session.commands.publish(session_status(srv->session));
        control::ControlConfig config;
        config.address = srv->control;
        config.state_dir = host_state();
        std::string why;
        server_ = control::ControlServer::start(config, *backend_, &why);
        if (server_ == nullptr) {
            std::fprintf(stderr, "The control server cannot start: %s\n", why.c_str());
            backend_.reset();
            return 8;
        }
        events_ = std::make_unique<ControlEvents>(*server_);
        srv->session.events = events_.get();
        return -1;
    }

    void banner(std::FILE* fp) const override {
        if (server_ == nullptr)
            return;
        const std::string& host = server_->host();
        const bool v6 = host.find(':') != std::string::npos;
        std::fprintf(fp, "Control API on http://%s%s%s:%u/.\n", v6 ? "[" : "", host.c_str(),
                     v6 ? "]" : "", static_cast<unsigned>(server_->port()));
        if (server_->token_required())
            std::fprintf(fp, "The control token is in %s.\n", server_->token_path().c_str());
    }

    // May run more than once, as the destructor calls it again with no Server; the parts are null
    // by then.
    void stop(Server* srv) override {
        if (srv != nullptr)
            srv->session.events = nullptr;
        if (server_ != nullptr)
            server_->stop();
        events_.reset();
        server_.reset();
        backend_.reset();
    }

  private:
    std::unique_ptr<SessionBackend> backend_;
    std::unique_ptr<control::ControlServer> server_;
    std::unique_ptr<ControlEvents> events_;
};

} // namespace

std::unique_ptr<ServerJoin> make_join() {
    return std::make_unique<ControlJoin>();
}

} // namespace box
