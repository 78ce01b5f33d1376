// Entry of the RTU base service.
int main() { return 0; }
