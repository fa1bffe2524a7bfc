// C bridge of the progress-and-stop record, for the core routines.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void task_status_set_status(const char* text);      // null stands for ""
void task_status_set_sub_status(const char* text);  // null stands for ""
void task_status_set_total(uint64_t total);
void task_status_set_done(uint64_t done);
int task_status_get_stop(void);                      // 1 when a stop was requested
void task_status_set_stop(int flag);
void task_status_set_interruptible(int flag);

#ifdef __cplusplus
}
#endif
