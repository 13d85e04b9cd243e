// The host's own threads: UDP dispatch, node-table events and connection
// management.
#include <utility>

#include "p2p/Host.h"

namespace dev {
namespace p2p {

void Host::startThread(std::function<void()> body) {
  threads.emplace_back(std::move(body));
}

void Host::handle_udp_conn() {
  startThread([this] { dispatchDatagrams(&udp, &datagramHandler); });
}

void Host::onNodeTableEvent() {
  // The table's pushes complete here; nothing reacts to the events.
  startThread([this] {
    NodeTableEvent event;
    while (nodeTableEventChannel.pop(event) == boost::fibers::channel_op_status::success) {
    }
  });
}

void Host::connectLoop() {
  startThread([this] { connectThread(); });
}

}  // namespace p2p
}  // namespace dev
