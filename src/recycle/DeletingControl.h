// recycle::deleting::Control: the deletion pipeline of a prefix task, whose
// workers (FileDisposaler, "recycle_disp<i>") delete every recycled entry
// listed under the prefix. See PipelineControl.h.
#pragma once

#include "recycle/FileDisposaler.h"
#include "recycle/PipelineControl.h"

namespace recycle::deleting {

class Control : public PipelineControl<FileDisposaler> {
 public:
  using PipelineControl::PipelineControl;
};

}  // namespace recycle::deleting
