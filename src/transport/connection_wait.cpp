#include "transport/connection_wait.hpp"

#include <algorithm>

#include "transport/transfer.hpp"

namespace velmora::detail {

void ConnectionWait::add(const std::shared_ptr<Transfer>& transfer) {
  Server& server = servers_[transfer->waitsAt()];
  if (server.speaksHTTP1) {
    // Nothing to share; the first call of a burst still shows whether the server has changed its mind.
    if (!send_(transfer) && !server.connecting) server.connecting = transfer;
    return;
  }
  transfer->held_ = true;
  server.held.push_back(transfer);
}

void ConnectionWait::remove(const Transfer& transfer) {
  const auto found = servers_.find(transfer.waitsAt());
  if (found == servers_.end()) return;
  Server& server = found->second;
  if (transfer.held_) {
    const auto held = std::find_if(server.held.begin(), server.held.end(),
                                   [&](const auto& other) { return other.get() == &transfer; });
    if (held != server.held.end()) server.held.erase(held);
  } else if (server.connecting.get() == &transfer && !transfer.connected_) {
    // Its connection failed: the others try theirs at once, so that each reports its own error soon.
    // A cancelled one only lets the next go.
    server.failed = !transfer.isStopping();
    server.connecting.reset();
  }
}

void ConnectionWait::sendAll(Server& server) {
  auto held = std::move(server.held);
  server.held.clear();
  for (const auto& transfer : held) {
    transfer->held_ = false;
    send_(transfer);
  }
}

void ConnectionWait::admit() {
  for (auto entry = servers_.begin(); entry != servers_.end();) {
    Server& server = entry->second;
    if (server.connecting && server.connecting->connected_) {
      server.speaksHTTP1 = !server.connecting->multiplexes_;
      server.connecting.reset();
    }
    if (!server.connecting) {
      if (server.failed || server.speaksHTTP1) {
        server.failed = false;
        sendAll(server);
      }
      while (!server.held.empty() && !server.connecting) {
        const auto transfer = std::move(server.held.front());
        server.held.pop_front();
        transfer->held_ = false;
        if (!send_(transfer)) server.connecting = transfer;
      }
    }
    // What is learnt of a server that multiplexes is not needed again: its next call starts afresh.
    if (server.held.empty() && !server.connecting && !server.speaksHTTP1) {
      entry = servers_.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace velmora::detail
