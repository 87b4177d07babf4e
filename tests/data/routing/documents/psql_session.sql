CREATE TABLE customers (id serial PRIMARY KEY, email text UNIQUE NOT NULL, name text, created_at timestamptz DEFAULT now());
CREATE TABLE orders (id serial PRIMARY KEY, customer_id int REFERENCES customers(id), total numeric(10,2) CHECK (total >= 0), status text DEFAULT 'pending');
INSERT INTO customers (email, name) VALUES ('ana@example.org', 'Ana Ruiz'), ('li@example.org', 'Li Wei'), ('sam@example.org', 'Sam O''Neil');
INSERT INTO orders (customer_id, total, status) VALUES (1, 42.50, 'paid'), (1, 19.99, 'pending'), (2, 120.00, 'paid'), (3, 7.25, 'refunded');
SELECT c.name, count(o.id) AS orders, sum(o.total) AS spent FROM customers c LEFT JOIN orders o ON o.customer_id = c.id GROUP BY c.name ORDER BY spent DESC;
INSERT INTO customers (email, name) VALUES ('ana@example.org', 'Ana R.');
INSERT INTO orders (customer_id, total) VALUES (9, 10.00);
UPDATE orders SET total = -5 WHERE id = 2;
SELECT status, avg(total)::numeric(10,2) FROM orders GROUP BY status;
SELECT * FROM order_items;
EXPLAIN SELECT * FROM orders WHERE customer_id = 1;
DELETE FROM customers WHERE id = 1;
\d orders
