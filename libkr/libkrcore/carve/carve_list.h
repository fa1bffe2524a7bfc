// The intrusive circular list of the carving routines: every list element
// starts with a td_list_link, and a list head is an element of the same type
// whose link points at itself when the list is empty.
#pragma once

struct td_list_link {
    td_list_link* next;
    td_list_link* previous;
};

inline void td_list_init(td_list_link* head) { head->next = head->previous = head; }
inline bool td_list_empty(const td_list_link* head) { return head->next == head; }

// Links element right after at.
inline void td_list_insert_after(td_list_link* element, td_list_link* at) {
    element->previous = at;
    element->next = at->next;
    at->next->previous = element;
    at->next = element;
}

// Links element right before at (at the tail when at is the head).
inline void td_list_insert_before(td_list_link* element, td_list_link* at) {
    td_list_insert_after(element, at->previous);
}

inline void td_list_unlink(td_list_link* element) {
    element->previous->next = element->next;
    element->next->previous = element->previous;
    element->next = element->previous = element;
}

// The record that holds link as its first member.
template <typename T>
inline T* td_list_entry(td_list_link* link) { return reinterpret_cast<T*>(link); }

// Unlinks and frees (free()) every element of the list; elements were made
// with checked_malloc.
void td_list_free(td_list_link* head);
