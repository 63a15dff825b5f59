/* Built without position-independent code and linked with -z notext: the
 * loader must write the address of counter into the code. */
int counter;

int *doctor_textrel(void)
{
    return &counter;
}
