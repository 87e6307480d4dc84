// Start-up only: everything else lives in the modules.
int main() { return 0; }
