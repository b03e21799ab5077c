/*
 * Owns the API's service objects and starts and stops a gRPC server around them. The server opens
 * no port itself: an ApiListener accepts connections and passes them to the server's external
 * acceptor. Run starts the server, waits for the thread's stop flag and stops it, while other
 * threads may call StartGrpc and StopGrpc in between. The server mutex guards the listener, server
 * and acceptor; the state and the port are atomics set beside them.
 */
#include "api/GrpcServer.h"

#include <grpcpp/security/server_credentials.h>

#include "api/AclImpl.h"
#include "api/AddECGroupImpl.h"
#include "api/AddGroupImpl.h"
#include "api/ApiListener.h"
#include "api/ApiServerOptions.h"
#include "api/BlockIOImpl.h"
#include "api/BucketImpl.h"
#include "api/BucketLinkImpl.h"
#include "api/CidrPriorityImpl.h"
#include "api/ClientStatsImpl.h"
#include "api/DumpInodeImpl.h"
#include "api/GetEntryImpl.h"
#include "api/GetQosSlaImpl.h"
#include "api/GetQuotaSlaImpl.h"
#include "api/ListDirImpl.h"
#include "api/ListOsdsImpl.h"
#include "api/LogAuditImpl.h"
#include "api/MdsOverviewImpl.h"
#include "api/MkDirImpl.h"
#include "api/MkfsImpl.h"
#include "api/NodeListImpl.h"
#include "api/OssOverviewImpl.h"
#include "api/ProjectQuotaImpl.h"
#include "api/QosImpl.h"
#include "api/RecycleImpl.h"
#include "api/RenameImpl.h"
#include "api/RmDirImpl.h"
#include "api/SetAttrImpl.h"
#include "api/SetEntryImpl.h"
#include "api/SetLogLevelImpl.h"
#include "api/TaskImpl.h"
#include "quota/AddProjectQuotaPreWork.h"
#include "api/TieringImpl.h"
#include "common/toolkit/Log.h"

// The services are made once here and not in StartGrpc, because every new server registers the
// same objects again.
GrpcServer::GrpcServer(GrpcServerSettings settings, ApiEnv& env)
    : Thread("grpcserver"), settings_(std::move(settings)) {
  services_.push_back(std::make_unique<AclImpl>(env));
  services_.push_back(std::make_unique<AddECGroupImpl>(env));
  services_.push_back(std::make_unique<AddGroupImpl>(env));
  services_.push_back(std::make_unique<BucketLinkImpl>(env));
  services_.push_back(std::make_unique<BlockIOImpl>(env));
  services_.push_back(std::make_unique<BucketImpl>(env));
  services_.push_back(std::make_unique<ClientStatsImpl>(env));
  services_.push_back(std::make_unique<DumpInodeImpl>(env));
  services_.push_back(std::make_unique<GetQosSlaImpl>(env));
  services_.push_back(std::make_unique<GetEntryImpl>(env));
  services_.push_back(std::make_unique<ListDirImpl>(env));
  services_.push_back(std::make_unique<ListOsdsImpl>(env));
  services_.push_back(std::make_unique<MdsOverviewImpl>(env));
  services_.push_back(std::make_unique<MkDirImpl>(env));
  services_.push_back(std::make_unique<MkfsImpl>(env));
  services_.push_back(std::make_unique<NodeListImpl>(env));
  services_.push_back(std::make_unique<OssOverviewImpl>(env));
  services_.push_back(std::make_unique<ProjectQuotaImpl>(env));
  services_.push_back(std::make_unique<QosImpl>(env));
  services_.push_back(std::make_unique<RecycleImpl>(env));
  services_.push_back(std::make_unique<RmDirImpl>(env));
  services_.push_back(std::make_unique<SetAttrImpl>(env));
  services_.push_back(std::make_unique<SetEntryImpl>(env));
  services_.push_back(std::make_unique<SetLogLevelImpl>());
  services_.push_back(std::make_unique<GetQuotaSlaImpl>(env));
  services_.push_back(std::make_unique<TieringImpl>(env));
  services_.push_back(std::make_unique<RenameImpl>(env));
  services_.push_back(std::make_unique<LogAuditImpl>(env));
  services_.push_back(std::make_unique<TaskImpl>(env, AddProjectQuotaPreWork::Maker(env.Works())));
  services_.push_back(std::make_unique<CidrPriorityImpl>(env));
}

// Tests each pointer by itself, since the server may never have started or may already have been
// stopped.
GrpcServer::~GrpcServer() {
  state_ = kStateStopped;
  // The server goes first: it still refers to the service objects.
  ScopedLock lock(server_mutex_);
  if (listener_) listener_->Stop();
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + settings_.shutdown_deadline);
  server_.reset();
  acceptor_.reset();
  listener_.reset();
}

// Uses the configured port, so with port 0 the text ends in ":0" even while BoundPort gives the
// real one.
std::string GrpcServer::ListenAddress() const {
  return settings_.bind_address + ":" + std::to_string(settings_.port);
}

void GrpcServer::StartGrpc(bool network_restored) {
  ScopedLock lock(server_mutex_);
  // Makes a repeated start harmless, whether it comes from Run or from another thread.
  if (server_) return;

  // Opened before anything is built and held in a local, so a taken port leaves the members
  // untouched for a later try.
  Result<std::unique_ptr<ApiListener>> listener = ApiListener::Open(settings_.bind_address, settings_.port);
  if (!listener) {
    LOG(GENERAL, ERR, "Failed to start grpc server. addr={} err={}", ListenAddress(), listener.Text());
    return;
  }
  grpc::ResourceQuota quota;
  grpc::ServerBuilder builder;
  ApplyApiServerOptions(builder, quota);
  // Must be added before BuildAndStart. FROM_FD means that connections arrive as file descriptors
  // that are already accepted.
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor =
      builder.experimental().AddExternalConnectionAcceptor(
          grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, grpc::InsecureServerCredentials());
  // The builder takes raw pointers, so `services_` must outlive the server.
  for (auto& service : services_) builder.RegisterService(service.get());

  // Gives null on failure; `server_` then stays empty and the next StartGrpc gets past its early
  // return.
  server_ = builder.BuildAndStart();
  if (!server_) {
    LOG(GENERAL, ERR, "Failed to start grpc server. addr={}", ListenAddress());
    return;
  }
  acceptor_ = std::move(acceptor);
  listener_ = listener.TakeValue();
  // Accepting starts only now, as a connection needs a running server behind the acceptor.
  listener_->StartAccepting(*acceptor_);
  // Asks the listener and not the settings, because with port 0 the system has chosen the number.
  bound_port_ = listener_->Port();
  // Set after the port, so a thread that sees the started state also finds a port, unless a stop
  // has begun since.
  state_ = kStateStarted;
  if (network_restored) {
    LOG(GENERAL, INFO, "The network has been restored. Grpc server start...");
  } else {
    LOG(GENERAL, INFO, "Grpc server start...");
  }
}

void GrpcServer::StopGrpc(bool network_failed) {
  ScopedLock lock(server_mutex_);
  if (!server_) return;
  // Changed before the slow shutdown, so State() reports the stop while calls are still finishing.
  state_ = kStateStopped;
  bound_port_ = 0;
  // No connection is handed over once the server shuts down; those still
  // queued are refused when the socket closes.
  listener_->Stop();
  // Blocks until the calls have ended. With the default 1500 ms, a call waiting in AwaitWork is
  // cancelled then and notices it within about another 50 ms.
  server_->Shutdown(std::chrono::system_clock::now() + settings_.shutdown_deadline);
  server_.reset();
  acceptor_.reset();
  listener_.reset();
  if (network_failed) LOG(GENERAL, WARN, "Network failure. Grpc server is stopped...");
}

void GrpcServer::Run() {
  RegSignalHandler();
  // A failed start does not end the thread: it goes on waiting, and a later StartGrpc from another
  // thread can still bring the server up.
  StartGrpc(false);
  // The stop flag is set by TerminateSelf, which also wakes this wait; the
  // bound only keeps each wait finite.
  while (!WaitForTerminate(std::chrono::milliseconds(1000))) {
  }
  // Does nothing when the server has already been stopped, for example after a network failure.
  StopGrpc(false);
}
