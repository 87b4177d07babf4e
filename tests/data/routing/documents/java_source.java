package com.example.shop;

import java.util.HashMap;
import java.util.List;
import java.util.Map;

public class Inventory {
    private final Map<String, Integer> stock = new HashMap<>();

    public void add(String sku, int qty) {
        stock.merge(sku, qty, Integer::sum);
    }

    public int reserve(String sku, int qty) {
        int have = stock.get(sku);
        if (have < qty) {
            throw new IllegalStateException("not enough stock for " + sku + ": have " + have + ", want " + qty);
        }
        stock.put(sku, have - qty);
        return have - qty;
    }

    public static void main(String[] args) {
        Inventory inv = new Inventory();
        inv.add("AB-1", 3);
        try {
            inv.reserve("AB-1", 5);
        } catch (IllegalStateException e) {
            throw new RuntimeException("order 118273 could not be reserved", e);
        }
    }
}
