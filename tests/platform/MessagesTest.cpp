// Hidden windows: delivery on the GUI thread in posting order, dropped messages for windows
// that are gone, and the two ways of handling messages.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/uMessages.h"

namespace {

constexpr UINT TestMessage = 0x400;
constexpr UINT OtherMessage = 0x401;
// A safety net for waits that the posts end long before; no test depends on its length.
constexpr int GenerousMs = 10000;

struct TDelivery {
  WPARAM FSender;
  LPARAM FSequence;
  std::thread::id FThread;
};

TEST(HiddenWindow, PostsFromSeveralThreadsArriveOnTheGuiThreadInOrderPerThread) {
  constexpr int Threads = 4;
  constexpr int PerThread = 300;
  THiddenWindow Window;
  std::vector<TDelivery> Deliveries;
  Window.SetMessageHandler(TestMessage, [&](WPARAM wParam, LPARAM lParam) {
    Deliveries.push_back({wParam, lParam, std::this_thread::get_id()});
  });

  std::vector<std::thread> Posters;
  std::atomic<int> Refused{0};
  for (int Sender = 0; Sender < Threads; ++Sender)
    Posters.emplace_back([&, Sender] {
      for (int Sequence = 0; Sequence < PerThread; ++Sequence)
        if (!PostMessage(Window.Handle(), TestMessage, Sender, Sequence)) ++Refused;
    });
  for (auto& Poster : Posters) Poster.join();

  ASSERT_TRUE(
      WaitForMessages([&] { return Deliveries.size() == Threads * PerThread; }, GenerousMs));
  EXPECT_EQ(Refused, 0);
  std::vector<LPARAM> Next(Threads, 0);
  for (const auto& Delivery : Deliveries) {
    EXPECT_EQ(Delivery.FThread, std::this_thread::get_id());
    ASSERT_LT(Delivery.FSender, static_cast<WPARAM>(Threads));
    EXPECT_EQ(Delivery.FSequence, Next[Delivery.FSender]) << "sender " << Delivery.FSender;
    Next[Delivery.FSender] = Delivery.FSequence + 1;
  }
}

TEST(HiddenWindow, WindowMadeOnAnotherThreadHandlesOnTheGuiThread) {
  std::unique_ptr<THiddenWindow> Window;
  std::thread Maker([&] { Window = std::make_unique<THiddenWindow>(); });
  Maker.join();
  std::thread::id HandledOn;
  Window->SetMessageHandler(TestMessage,
                            [&](WPARAM, LPARAM) { HandledOn = std::this_thread::get_id(); });
  ASSERT_TRUE(PostMessage(Window->Handle(), TestMessage, 0, 0));
  ASSERT_TRUE(WaitForMessages([&] { return HandledOn != std::thread::id(); }, GenerousMs));
  EXPECT_EQ(HandledOn, std::this_thread::get_id());
}

TEST(HiddenWindow, DestroyedWindowGetsNothingAndRefusesPosts) {
  int Handled = 0;
  auto Window = std::make_unique<THiddenWindow>();
  Window->SetMessageHandler(TestMessage, [&](WPARAM, LPARAM) { ++Handled; });
  const HWND Handle = Window->Handle();
  ASSERT_TRUE(PostMessage(Handle, TestMessage, 1, 2));
  Window.reset();
  ProcessMessages();
  EXPECT_EQ(Handled, 0);
  EXPECT_FALSE(PostMessage(Handle, TestMessage, 1, 2));

  THiddenWindow Later;
  EXPECT_NE(Later.Handle(), Handle) << "handles are never reused";
  EXPECT_GE(Later.Handle(), FirstHandle);
}

TEST(HiddenWindow, HandlerMayDestroyItsOwnWindow) {
  int Handled = 0;
  auto Window = std::make_unique<THiddenWindow>();
  Window->SetMessageHandler(TestMessage, [&](WPARAM, LPARAM) {
    ++Handled;
    Window.reset();
  });
  const HWND Handle = Window->Handle();
  ASSERT_TRUE(PostMessage(Handle, TestMessage, 0, 0));
  ASSERT_TRUE(PostMessage(Handle, TestMessage, 0, 0));
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(Handled, 1) << "the second message was for a window that no longer existed";
  EXPECT_FALSE(PostMessage(Handle, TestMessage, 0, 0));
}

TEST(HiddenWindow, DispatchesByMessageNumberAndIgnoresUnhandledOnes) {
  THiddenWindow Window;
  std::vector<UINT> Seen;
  Window.SetMessageHandler(TestMessage, [&](WPARAM, LPARAM) { Seen.push_back(TestMessage); });
  Window.SetMessageHandler(OtherMessage, [&](WPARAM, LPARAM) { Seen.push_back(OtherMessage); });
  PostMessage(Window.Handle(), OtherMessage, 0, 0);
  PostMessage(Window.Handle(), 0x7777, 0, 0);
  PostMessage(Window.Handle(), TestMessage, 0, 0);
  ProcessMessages();
  EXPECT_EQ(Seen, (std::vector<UINT>{OtherMessage, TestMessage}));

  Window.SetMessageHandler(TestMessage, nullptr);
  PostMessage(Window.Handle(), TestMessage, 0, 0);
  ProcessMessages();
  EXPECT_EQ(Seen.size(), 2u) << "an empty handler unregisters";
}

TEST(HiddenWindow, WaitForMessagesEndsWhenDone) {
  THiddenWindow Window;
  bool Closed = false;
  Window.SetMessageHandler(TestMessage, [&](WPARAM, LPARAM) { Closed = true; });
  std::thread Poster([&] { PostMessage(Window.Handle(), TestMessage, 0, 0); });
  EXPECT_TRUE(WaitForMessages([&] { return Closed; }, GenerousMs));
  Poster.join();
}

TEST(HiddenWindow, WaitForMessagesGivesUpAtTheTimeout) {
  EXPECT_FALSE(WaitForMessages([] { return false; }, 30));
  EXPECT_FALSE(WaitForMessages([] { return false; }, 0));
  EXPECT_TRUE(WaitForMessages([] { return true; }, 0)) << "Done() decides, not the clock";
}

}  // namespace
