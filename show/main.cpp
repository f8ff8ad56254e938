// The intro's entry.
int main() { return 0; }
