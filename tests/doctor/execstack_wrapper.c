/* A token library that itself asks for nothing unusual, but needs one that
 * asks for an executable stack. */
int doctor_execstack(void);

int doctor_execstack_wrapper(void)
{
    return doctor_execstack();
}
