// ostrel: run notebooks on Kaggle from your own shell.
int main() { return 0; }
