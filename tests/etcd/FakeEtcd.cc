/*
 * Runs an in-process gRPC server whose four services share one Answers record, guarded by one
 * mutex. A setter replaces a response and its status together, and the handlers copy both under
 * the same lock, so a call gets a matching pair. Status and Range count their calls and Watch
 * counts its open streams, for the getters to read. The constructor starts the server and learns
 * its port; Shutdown has to end the handlers before the Service they point into is freed.
 */
#include "etcd/FakeEtcd.h"

#include <chrono>

class FakeEtcd::Service {
 public:
  // Until a setter runs, a call gets an empty response with status OK, since a default-constructed
  // grpc::Status is OK.
  struct Answers {
    mutable std::mutex mutex;
    etcdserverpb::MemberListResponse members;
    grpc::Status members_status;
    etcdserverpb::StatusResponse status;
    grpc::Status status_status;
    int status_calls = 0;
    etcdserverpb::RangeResponse range;
    grpc::Status range_status;
    int range_calls = 0;
    int open_watches = 0;
  };

  class Cluster : public etcdserverpb::Cluster::Service {
   public:
    explicit Cluster(Answers* answers) : answers_(answers) {}
    grpc::Status MemberList(grpc::ServerContext*, const etcdserverpb::MemberListRequest*,
                            etcdserverpb::MemberListResponse* response) override {
      std::lock_guard lock(answers_->mutex);
      *response = answers_->members;
      return answers_->members_status;
    }

   private:
    Answers* answers_;
  };
  class Maintenance : public etcdserverpb::Maintenance::Service {
   public:
    explicit Maintenance(Answers* answers) : answers_(answers) {}
    grpc::Status Status(grpc::ServerContext*, const etcdserverpb::StatusRequest*,
                        etcdserverpb::StatusResponse* response) override {
      std::lock_guard lock(answers_->mutex);
      // Counted whatever status is set, so calls answered with an error count too.
      ++answers_->status_calls;
      *response = answers_->status;
      return answers_->status_status;
    }

   private:
    Answers* answers_;
  };

  class Kv : public etcdserverpb::KV::Service {
   public:
    explicit Kv(Answers* answers) : answers_(answers) {}
    grpc::Status Range(grpc::ServerContext*, const etcdserverpb::RangeRequest*,
                       etcdserverpb::RangeResponse* response) override {
      std::lock_guard lock(answers_->mutex);
      ++answers_->range_calls;
      *response = answers_->range;
      return answers_->range_status;
    }

   private:
    Answers* answers_;
  };
  class Watcher : public etcdserverpb::Watch::Service {
   public:
    explicit Watcher(Answers* answers) : answers_(answers) {}
    // Occupies its handler thread for the life of the stream. Read blocks for the next request and
    // returns false once the client has finished writing or the stream is cancelled, which ends
    // the loop.
    grpc::Status Watch(grpc::ServerContext*,
                       grpc::ServerReaderWriter<etcdserverpb::WatchResponse, etcdserverpb::WatchRequest>* stream)
        override {
      {
        // Locked for the increment alone: the loop below blocks as long as the client watches, and
        // holding the mutex there would stall the other handlers, the setters and the getters.
        std::lock_guard lock(answers_->mutex);
        ++answers_->open_watches;
      }
      etcdserverpb::WatchRequest request;
      while (stream->Read(&request)) {
        // Requests other than a create get no reply and leave the stream open.
        if (!request.has_create_request()) continue;
        etcdserverpb::WatchResponse response;
        // The confirmation and the event share one response, so a client has to handle events in
        // the message that says created. The event holds just the key; its type stays at the
        // protobuf default, PUT.
        response.set_created(true);
        auto* event = response.add_events();
        event->mutable_kv()->set_key(request.create_request().key());
        stream->Write(response);
      }
      std::lock_guard lock(answers_->mutex);
      --answers_->open_watches;
      return grpc::Status::OK;
    }

   private:
    Answers* answers_;
  };

  // Declared before the services, so it is destroyed after them; each keeps its address.
  Answers answers;
  Cluster cluster{&answers};
  Maintenance maintenance{&answers};
  Kv kv{&answers};
  Watcher watch{&answers};
};

FakeEtcd::FakeEtcd() : service_(std::make_unique<Service>()) {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose. gRPC stores the chosen port during BuildAndStart, so endpoint_
  // can be built only after that call.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service_->cluster);
  builder.RegisterService(&service_->maintenance);
  builder.RegisterService(&service_->kv);
  builder.RegisterService(&service_->watch);
  server_ = builder.BuildAndStart();
  endpoint_ = "127.0.0.1:" + std::to_string(port);
}

FakeEtcd::~FakeEtcd() { Shutdown(); }

void FakeEtcd::Shutdown() {
  // Makes a repeated call harmless, such as the destructor's after a test has already shut the
  // server down.
  if (!server_) return;
  // Open watch streams are cancelled when the deadline passes.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  server_->Wait();
  server_.reset();
}

void FakeEtcd::SetMemberList(etcdserverpb::MemberListResponse response, grpc::Status status) {
  std::lock_guard lock(service_->answers.mutex);
  service_->answers.members = std::move(response);
  service_->answers.members_status = std::move(status);
}

void FakeEtcd::SetStatus(etcdserverpb::StatusResponse response, grpc::Status status) {
  std::lock_guard lock(service_->answers.mutex);
  service_->answers.status = std::move(response);
  service_->answers.status_status = std::move(status);
}

int FakeEtcd::status_calls() const {
  std::lock_guard lock(service_->answers.mutex);
  return service_->answers.status_calls;
}

void FakeEtcd::SetRange(etcdserverpb::RangeResponse response, grpc::Status status) {
  std::lock_guard lock(service_->answers.mutex);
  service_->answers.range = std::move(response);
  service_->answers.range_status = std::move(status);
}

int FakeEtcd::range_calls() const {
  std::lock_guard lock(service_->answers.mutex);
  return service_->answers.range_calls;
}

int FakeEtcd::open_watches() const {
  std::lock_guard lock(service_->answers.mutex);
  return service_->answers.open_watches;
}
