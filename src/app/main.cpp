// The process entry does nothing but start-up, and the end that start-up's tasks cannot outlive.
#include "lib/startup.hpp"

int main(int argc, char** argv) { cv::end_process(cv::run(argc, argv)); }
