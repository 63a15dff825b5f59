/*
 * syslog_probe IDENT MESSAGE...: sends each MESSAGE through syslog(3) the way
 * the daemon does (LOG_CONS | LOG_PID, LOG_USER, LOG_ERR).
 */
#include <stdio.h>
#include <syslog.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: syslog_probe IDENT MESSAGE...\n");
        return 2;
    }
    openlog(argv[1], LOG_CONS | LOG_PID, LOG_USER);
    for (int i = 2; i < argc; ++i)
        syslog(LOG_ERR, "%s", argv[i]);
    closelog();
    return 0;
}
