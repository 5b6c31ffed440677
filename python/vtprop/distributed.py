"""Coverage maps split into tiles, computed locally or on a Dask cluster."""
