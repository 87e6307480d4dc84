#pragma once
// For benchmarks that run a fake in their own process: how much of the process's CPU time the
// fakes themselves used, so a ratio can be read without the server's share.

namespace cv::test {

// CPU time of every running FakeServer's own threads (accept loop and connections) so far.
double fake_server_cpu_seconds();

}  // namespace cv::test
