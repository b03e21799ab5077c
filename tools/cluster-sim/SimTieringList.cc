/*
 * Answers the listing of tiering configurations from a list that Set replaces as a whole. The
 * condition given at Install lets list requests through and leaves other operations alone; the
 * answer then takes a scripted result, if there is one, before it reads the list.
 */
#include "cluster-sim/SimTieringList.h"

#include "net/messages/s3/TieringCfgMsgs.h"

namespace sim {

void SimTieringList::Set(std::list<S3TieringCfg> cfgs) {
  std::lock_guard lock(mutex_);
  cfgs_ = std::move(cfgs);
}

void SimTieringList::Install(ClusterSim& cluster) {
  cluster.SetHandlerFor(
      S3TieringInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<S3TieringInfoMsg>();
        return ask && ask->op == S3TieringInfoMsg::kOpList;
      },
      [this](const SimRequest& req) -> std::unique_ptr<NetMessage> {
        const auto* ask = req.As<S3TieringInfoMsg>();
        auto resp = std::make_unique<S3TieringInfoRespMsg>();
        // A scripted answer carries the result alone, without the flag that announces
        // configurations.
        if (auto scripted = results_.Take(S3TieringInfoMsg::kType)) {
          resp->result = *scripted;
          return resp;
        }
        resp->feature_flags = S3TieringInfoRespMsg::kWithCfgs;
        std::lock_guard lock(mutex_);
        for (const S3TieringCfg& cfg : cfgs_)
          if (ask->tiering_id == 0 || cfg.tid == ask->tiering_id) resp->tiering_cfgs.push_back(cfg);
        return resp;
      });
}

}  // namespace sim
