// recycle::recovering::Control: the recovery pipeline of a prefix task,
// whose workers (FileRecovers, "recycle_recover<i>") re-make every recycled
// entry listed under the prefix. See PipelineControl.h.
#pragma once

#include "recycle/FileRecovers.h"
#include "recycle/PipelineControl.h"

namespace recycle::recovering {

class Control : public PipelineControl<FileRecovers> {
 public:
  using PipelineControl::PipelineControl;
};

}  // namespace recycle::recovering
