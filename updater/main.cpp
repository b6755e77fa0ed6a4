// quayupdater: replaces the server's executable and restarts it.
int main() { return 0; }
