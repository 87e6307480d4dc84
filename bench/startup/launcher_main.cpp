// The launcher as shipped, with the bench page packed in place of the product page.
#include "lib/startup.hpp"

int main(int argc, char** argv) { return cv::run(argc, argv); }
