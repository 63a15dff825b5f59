/* A library that asks for an executable stack (linked with -z execstack),
 * needed by another: a token library's dependency that the unit refuses. */
int doctor_execstack(void)
{
    return 1;
}
