// The process entry does nothing but start-up.
#include "lib/startup.hpp"

int main(int argc, char** argv) { return cv::run(argc, argv); }
