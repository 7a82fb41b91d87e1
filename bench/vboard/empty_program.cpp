// A program that does nothing, linked with vboard's libraries: what loading them costs.
int main()
{
    return 0;
}
