// Only carries the precompiled GoogleTest header that the test programs share.
int main() { return 0; }
