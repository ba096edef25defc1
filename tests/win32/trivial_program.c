/* A program that does nothing, linked without one hardening flag at a time
   for the hardening check to refuse. */
int main(void) {
    return 0;
}
