# The link rules of the cloud line's rooms, the one list of them.
#
#   tl_room(<target> MAY <libraries> NEVER <patterns> NEVER_DIRECT <patterns>)
#
# MAY: the project's libraries (tl_*, sqlcipher) the room may link directly;
# outside libraries are held only by NEVER. NEVER: what the room may not link
# at all, directly or through another library. NEVER_DIRECT: what it may
# reach only through another room. A pattern is a regular expression over a
# whole target name. A room whose target does not exist yet is skipped.

set(_store tl_store)
set(_documents tl_document)
set(_widgets Qt6::Widgets)
set(_rooms tl_net tl_secrets tl_cloud tl_cloud_rest tl_auth tl_auth_desktop tl_sync_.* tl_blob_sync tl_capture
  tl_bankfeed_live tl_split tl_split_cloud tl_update tl_scan tl_cloud_standin)

tl_room(tl_net MAY tl_core NEVER ${_documents} ${_store} ${_widgets})
tl_room(tl_secrets MAY tl_core NEVER ${_store} ${_widgets})
tl_room(tl_cloud MAY tl_core tl_secrets NEVER tl_net ${_store} Qt6::Network ${_widgets})
tl_room(tl_cloud_rest MAY tl_net tl_core NEVER ${_store} ${_widgets})
tl_room(tl_auth MAY tl_net tl_secrets tl_cloud_rest NEVER ${_store} ${_widgets})
tl_room(tl_auth_desktop MAY tl_auth tl_net tl_secrets tl_cloud_rest NEVER ${_store} ${_widgets})
tl_room(tl_sync_ring MAY tl_cloud tl_secrets tl_cloud_rest tl_auth NEVER ${_widgets})
tl_room(tl_sync_transport MAY tl_cloud_rest tl_cloud NEVER ${_store} ${_widgets})
tl_room(tl_sync_engine MAY tl_sync_transport tl_sync_ring tl_store NEVER ${_widgets} NEVER_DIRECT tl_net)
tl_room(tl_blob_sync MAY tl_net tl_cloud NEVER ${_widgets})
tl_room(tl_capture MAY tl_sync_ring tl_sync_transport NEVER ${_widgets})
tl_room(tl_bankfeed_live MAY tl_net tl_secrets tl_data_import NEVER ${_widgets})
tl_room(tl_split MAY tl_core NEVER ${_widgets})
tl_room(tl_split_cloud MAY tl_split tl_core tl_cloud_rest NEVER ${_widgets})
tl_room(tl_update MAY tl_net NEVER ${_store} ${_widgets})
tl_room(tl_cloud_standin MAY tl_sql tl_core tl_cloud NEVER tl_state tl_ui_.* tl_design)
foreach(_area account cloud devices splits)
  tl_room(tl_ui_${_area} MAY tl_state tl_design tl_ui_destination NEVER_DIRECT ${_rooms})
endforeach()
