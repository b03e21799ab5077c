// ConfigTk's download of a node type's configuration set, here beside the
// application: the master lookup is the application's and the exchange is the
// message layer's, neither of which the configuration layer reaches.
#include "app/AbstractApp.h"
#include "app/MgrConfigSource.h"
#include "common/config/ConfigTk.h"
#include "common/threading/Thread.h"

bool ConfigTk::DownloadConfigMap(NodeType type, unsigned int id, std::map<std::string, std::string>& out) {
  auto* app = dynamic_cast<AbstractApp*>(Thread::CurrentApp());
  return MgrConfigSource::DownloadFrom(app ? app->RefMasterMgr(0) : nullptr, type, id, out);
}
