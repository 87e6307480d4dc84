#pragma once
// For benchmarks that run a fake in their own process: how much of the process's CPU time the
// fakes themselves used, so a ratio can be read without the server's share.

#include <vector>

namespace cv::test {

// Threads of fakes started from now on run on these CPUs (empty: wherever the process may run), so
// a benchmark pinned to a few cores can keep the server's work off them, as a remote server would.
void run_fake_servers_on(std::vector<int> cpus);

// CPU time of every running FakeServer's own threads (accept loop and connections) so far.
double fake_server_cpu_seconds();

}  // namespace cv::test
