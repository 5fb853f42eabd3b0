# The link rules the configure step holds every library to, the one list of
# them (the rule form is in check_links.cmake). A pattern is a regular
# expression over a whole target name.

set(_store tl_store)
set(_documents tl_document)
set(_widgets Qt6::Widgets)

# A screen links nothing of the store or the services over it, the network,
# the cloud line or the internal headers of the libraries below, not even
# through what it links; a screen it links answers for itself.
tl_link_rule("tl_ui_.*" THROUGH PUBLIC STOP_AT "tl_ui_.*"
  NEVER tl_store tl_schema tl_sql tl_data_services tl_data_import tl_net tl_cloud tl_cloud_rest tl_auth "tl_sync_.*"
    ".*_internal")

# The cloud line's rooms.
set(_rooms tl_net tl_secrets tl_cloud tl_cloud_rest tl_auth tl_auth_desktop tl_sync_.* tl_blob_sync tl_capture
  tl_bankfeed_live tl_split tl_split_cloud tl_update tl_scan tl_cloud_standin)
tl_link_rule(tl_net MAY tl_core NEVER ${_documents} ${_store} ${_widgets})
tl_link_rule(tl_secrets MAY tl_core NEVER ${_store} ${_widgets})
tl_link_rule(tl_cloud MAY tl_core tl_secrets NEVER tl_net ${_store} Qt6::Network ${_widgets})
tl_link_rule(tl_cloud_rest MAY tl_net tl_core NEVER ${_store} ${_widgets})
tl_link_rule(tl_auth MAY tl_net tl_secrets tl_cloud_rest NEVER ${_store} ${_widgets})
tl_link_rule(tl_auth_desktop MAY tl_auth tl_net tl_secrets tl_cloud_rest NEVER ${_store} ${_widgets})
tl_link_rule(tl_sync_ring MAY tl_cloud tl_secrets tl_cloud_rest tl_auth tl_sync_transport NEVER ${_widgets})
tl_link_rule(tl_sync_transport MAY tl_cloud_rest tl_cloud NEVER ${_store} ${_widgets})
tl_link_rule(tl_sync_engine MAY tl_sync_transport tl_sync_ring tl_cloud tl_core tl_store tl_schema tl_sql
  tl_data_services NEVER ${_widgets} NEVER_DIRECT tl_net)
tl_link_rule(tl_blob_sync MAY tl_net tl_cloud NEVER ${_widgets})
tl_link_rule(tl_capture MAY tl_sync_ring tl_sync_transport NEVER ${_widgets})
tl_link_rule(tl_bankfeed_live MAY tl_net tl_secrets tl_data_import NEVER ${_widgets})
tl_link_rule(tl_split MAY tl_core NEVER ${_widgets})
tl_link_rule(tl_split_cloud MAY tl_split tl_core tl_cloud_rest NEVER ${_widgets})
tl_link_rule(tl_update MAY tl_net NEVER ${_store} ${_widgets})
tl_link_rule(tl_cloud_standin MAY tl_sql tl_core tl_cloud NEVER tl_state tl_ui_.* tl_design)
tl_link_rule("tl_ui_(account|cloud|devices|splits)" MAY tl_state tl_design tl_ui_destination tl_report_grid NEVER_DIRECT ${_rooms})
