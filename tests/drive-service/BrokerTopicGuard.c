/* A plugin of the service's push broker: refuses the subscriptions a test lists, one topic a line, in the
 * file named by the option "deny_file" (read at every subscription, so a change applies at once). The
 * broker then answers such a subscription with the failure code, as a real push server does for a topic
 * the user may not read. Every other check is left to the broker's own password and ACL files. */
#define _POSIX_C_SOURCE 200809L
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct guard
{
    mosquitto_plugin_id_t* id;
    char* file;
};

static int guard_listed(const struct guard* guard, const char* topic)
{
    FILE* file = fopen(guard->file, "r");
    if (!file)
        return 0;
    char line[1024];
    int listed = 0;
    while (!listed && fgets(line, sizeof line, file)) {
        line[strcspn(line, "\r\n")] = '\0';
        listed = line[0] != '\0' && strcmp(line, topic) == 0;
    }
    fclose(file);
    return listed;
}

static int guard_acl_check(int event, void* event_data, void* userdata)
{
    (void)event;
    const struct mosquitto_evt_acl_check* check = event_data;
    if (check->access == MOSQ_ACL_SUBSCRIBE && check->topic && guard_listed(userdata, check->topic))
        return MOSQ_ERR_ACL_DENIED;
    return MOSQ_ERR_PLUGIN_DEFER;
}

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions)
{
    for (int i = 0; i < supported_version_count; ++i)
        if (supported_versions[i] == 5)
            return 5;
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count)
{
    const char* path = NULL;
    for (int i = 0; i < option_count; ++i)
        if (strcmp(options[i].key, "deny_file") == 0)
            path = options[i].value;
    if (!path)
        return MOSQ_ERR_INVAL;
    struct guard* guard = calloc(1, sizeof *guard);
    if (!guard || !(guard->file = strdup(path))) {
        free(guard);
        return MOSQ_ERR_NOMEM;
    }
    guard->id = identifier;
    *userdata = guard;
    return mosquitto_callback_register(identifier, MOSQ_EVT_ACL_CHECK, guard_acl_check, NULL, guard);
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt* options, int option_count)
{
    (void)options;
    (void)option_count;
    struct guard* guard = userdata;
    if (guard) {
        mosquitto_callback_unregister(guard->id, MOSQ_EVT_ACL_CHECK, guard_acl_check, NULL);
        free(guard->file);
        free(guard);
    }
    return MOSQ_ERR_SUCCESS;
}
