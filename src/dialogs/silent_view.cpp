// The silent view: draws nothing.  Used for scripts and tests (TIDELNK_UI=none)
// and wherever no other view is available.
#include <memory>

#include "dialogs/progress_view.h"

namespace tidelnk {
namespace {

class SilentView final : public ProgressView {
 public:
  void Shown(const ProgressDialog&) override {}
  void Changed(const ProgressDialog&) override {}
  void Hidden(const ProgressDialog&) override {}
};

}  // namespace

std::unique_ptr<ProgressView> MakeProgressView() { return std::make_unique<SilentView>(); }

}  // namespace tidelnk
