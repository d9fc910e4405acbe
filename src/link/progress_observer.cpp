#include "link/progress_observer.h"

#include "link/link_state.h"

namespace tidelnk {
namespace {

class UnseenSend final : public SendObserver {
 public:
  void SizeKnown(int64_t, int64_t) override {}
  void BlockTried(int64_t, int) override {}
};

class UnseenReceive final : public ReceiveObserver {
 public:
  void Show() override {}
  void WaitingForTransfer() override {}
  void Connecting() override {}
  void CommandSent(bool) override {}
  void BlockStored(uint16_t, int64_t) override {}
  void BlockRepeated(int) override {}
};

SendObserverFactory& SendFactory() {
  static SendObserverFactory factory;
  return factory;
}

ReceiveObserverFactory& ReceiveFactory() {
  static ReceiveObserverFactory factory;
  return factory;
}

}  // namespace

void SetProgressDialogs(SendObserverFactory send, ReceiveObserverFactory receive) {
  SendFactory() = std::move(send);
  ReceiveFactory() = std::move(receive);
}

std::unique_ptr<SendObserver> OpenSendProgress() {
  if (SendFactory()) return SendFactory()(Link.TxCancel);
  Link.TxCancel = 0;
  return std::make_unique<UnseenSend>();
}

std::unique_ptr<ReceiveObserver> OpenReceiveProgress() {
  if (ReceiveFactory()) return ReceiveFactory()(Link.RxCancel);
  Link.RxCancel = 0;
  return std::make_unique<UnseenReceive>();
}

}  // namespace tidelnk
