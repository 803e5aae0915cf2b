/*
 * Checks on which thread, when and in what order tasks given to post_to_main run. The fixture
 * marks the test's own thread as the main one and empties the default GLib context, so nothing
 * left from an earlier test can run later. Tasks from a worker then wait until
 * run_pending_main_tasks iterates that context by hand.
 */
#include "platform/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

void run_pending_main_tasks() {
  // FALSE keeps each iteration from blocking, so the loop ends at the first pass that dispatches
  // nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class PostToMain : public ::testing::Test {
 protected:
  void SetUp() override {
    brindle::mark_main_thread();
    run_pending_main_tasks();
  }
};

// No loop runs here, so no thread owns the main context: the state before the main loop
// starts and after it has ended.
TEST_F(PostToMain, AWorkersTaskWaitsForTheMainThreadWhileNoLoopRuns) {
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread worker([&] {
    brindle::post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  // Once the worker is joined the task has been posted, so a false flag below means that it is
  // waiting, not that the worker is late.
  worker.join();
  EXPECT_FALSE(ran) << "the task ran on the worker";

  run_pending_main_tasks();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(PostToMain, TheMainThreadsOwnTaskRunsAtOnce) {
  bool ran = false;
  brindle::post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(PostToMain, TasksFromOneWorkerRunInTheOrderPosted) {
  std::vector<int> order;
  std::thread worker([&] {
    // The number is captured by value because the loop variable is gone by the time the tasks run.
    for (int i = 0; i < 5; ++i) brindle::post_to_main([&order, i] { order.push_back(i); });
  });
  worker.join();
  run_pending_main_tasks();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
