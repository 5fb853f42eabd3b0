# A recorded link graph of four rooms: tl_net links tl_document, which links
# the store; tl_sync_engine links tl_net itself beside the transports;
# tl_update links tl_models; tl_blob_sync keeps its rule.
set(TL_GRAPH_tl_net_LINKS tl_core Qt6::Network tl_document)
set(TL_GRAPH_tl_document_LINKS tl_store Qt6::Core)
set(TL_GRAPH_tl_sync_engine_LINKS tl_sync_transport tl_net)
set(TL_GRAPH_tl_sync_transport_LINKS tl_cloud_rest)
set(TL_GRAPH_tl_cloud_rest_LINKS tl_core Qt6::Network)
set(TL_GRAPH_tl_update_LINKS tl_models Qt6::Network)
set(TL_GRAPH_tl_blob_sync_LINKS tl_cloud Qt6::Network)
set(TL_GRAPH_tl_cloud_LINKS tl_core tl_secrets)
