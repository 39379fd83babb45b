/*
 * One thread accepts connections and gives each a thread of its own, which reads a request head,
 * counts its path and sends the matching reply. Each blocking poll also watches the wake_ pipe, so
 * a single byte written there stops them all. The mutex guards the request counts, which those
 * threads share with the test.
 */
#pragma once

// A small HTTP server for tests, on 127.0.0.1 and a port the system picks. Each path has a canned reply of
// raw bytes; a hanging reply sends its bytes and then keeps the connection open until the server stops, so
// a client waiting for the rest runs into its own time limit. Unknown paths get 404.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::platform::testing {

class TestHttpServer {
 public:
  struct Reply {
    std::string raw;
    bool hang = false;
  };

  static Reply Ok(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            false};
  }

  explicit TestHttpServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 16);
    // Port 0 let the system choose, so the real port is read back here.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe2(wake_, O_CLOEXEC);
    // The thread starts last because it uses the sockets and the pipe at once. Clients may connect
    // as soon as the constructor returns, since the socket is already listening.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestHttpServer() {
    // Nobody reads this byte, so the pipe stays readable for every thread that polls it.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // The acceptor alone adds to connections_, so once it has ended the list can be walked without
    // a lock.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) connections_.emplace_back([this, client] { Serve(client); });
    }
  }

  void Serve(int client) {
    std::string request;
    char buffer[4096];
    // The head may arrive in pieces, so reading goes on until the blank line that ends it.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // In "GET /a.pac HTTP/1.1" the spaces are at 3 and 10, which gives the six characters
    // "/a.pac". A query string stays part of the path, and a request without two spaces counts
    // under the empty path.
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    Reply reply{"HTTP/1.1 404 Not Found Here\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false};
    {
      std::lock_guard lock(mutex_);
      // Counting comes before sending, so a client that has its reply finds the request already
      // counted.
      ++counts_[path];
      // The reply is copied, so a slow send does not hold the lock.
      if (const auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    (void)!::send(client, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL);
    if (reply.hang) {
      // Bytes the client sends meanwhile are read and dropped; left in place they would make poll
      // return at once, over and over.
      pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Returns when the client gives up (closes) or the server stops.
      while (::poll(fds, 2, -1) >= 0 && !fds[1].revents) {
        if (fds[0].revents && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
    ::close(client);
  }

  std::map<std::string, Reply> routes_;
  int listenFd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

}  // namespace tarvex::platform::testing
