/* The library's configuration and environment as the run had them. Before
 * its first library call the program writes the configuration beside itself
 * (its own path with ".cnf" added), names it in OPENSSL_CONF, and gives every
 * other OPENSSL_ variable the run's value or none, so that the configuration
 * of the machine it runs on plays no part. */
static const char run_configuration[] = "";                     /* @CONFIGURATION@ */
static const int run_configuration_missing = 0;                 /* @MISSING@ */
static const char* const run_environment[][2] = {{NULL, NULL}}; /* @ENVIRONMENT@ */

extern char** environ;

static void use_the_runs_configuration(const char* self)
{
    static char path[4096];
    char name[256];
    size_t i;
    FILE* file;
    for (;;) {
        char** e = environ;
        size_t length;
        while (*e != NULL && strncmp(*e, "OPENSSL_", 8) != 0)
            ++e;
        if (*e == NULL)
            break;
        length = strcspn(*e, "=");
        if (length >= sizeof name) {
            fprintf(stderr, "an environment variable's name is too long: %.40s...\n", *e);
            exit(2);
        }
        memcpy(name, *e, length);
        name[length] = '\0';
        unsetenv(name);
    }
    for (i = 0; run_environment[i][0] != NULL; ++i)
        setenv(run_environment[i][0], run_environment[i][1], 1);
    if (snprintf(path, sizeof path, "%s.cnf", self) >= (int)sizeof path) {
        fputs("this program's path is too long\n", stderr);
        exit(2);
    }
    /* A run whose configuration file was missing: the same missing file. */
    if (run_configuration_missing) {
        remove(path);
    } else {
        file = fopen(path, "w");
        if (file == NULL || fputs(run_configuration, file) < 0 || fclose(file) != 0) {
            perror(path);
            exit(2);
        }
    }
    setenv("OPENSSL_CONF", path, 1);
}
