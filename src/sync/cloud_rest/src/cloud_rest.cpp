// The cloud document store's client: requests, answers and failures.
