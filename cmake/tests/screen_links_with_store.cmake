# A recorded link graph: tl_ui_example reaches the store through a state
# library that passes the data services on; tl_ui_synced links a sync room
# and an internal target directly; tl_ui_other links tl_ui_example (which
# answers for itself) and a state that keeps the store private.
set(TL_GRAPH_tl_ui_example_LINKS tl_design tl_state_example)
set(TL_GRAPH_tl_ui_example_PUBLIC tl_design tl_state_example)
set(TL_GRAPH_tl_state_example_PUBLIC tl_core tl_data_services)
set(TL_GRAPH_tl_data_services_PUBLIC tl_store tl_core)
set(TL_GRAPH_tl_ui_synced_LINKS tl_design tl_sync_engine tl_document_internal)
set(TL_GRAPH_tl_ui_other_LINKS tl_ui_example tl_state)
set(TL_GRAPH_tl_state_PUBLIC tl_core)
